#include "listener/mieru/handle.h"

#include "adapter/inbound/addition.h"
#include "transport/mieru/udp_associate.h"

namespace tarsel::listener::mieru {

namespace conn = common::net::conn;
namespace protocol = transport::mieru;

conn::Task<void> Handle(conn::ConnPtr stream, handler::ListenerHandlerPtr handler,
                        protocol::Request request, std::string user) {
  const bool served = request.command == protocol::kCommandConnect ||
                      request.command == protocol::kCommandUdpAssociate;
  const uint8_t reply = served ? protocol::kReplySucceeded : protocol::kReplyCommandNotSupported;
  Error err = co_await protocol::WriteResponse(*stream, reply);
  if (err || !served) {
    stream->Close();
    co_return;
  }
  if (request.command == protocol::kCommandConnect) {
    handler->HandleSocket(request.destination.view(), std::move(stream),
                          {adapter::inbound::WithInUser(user)});
    co_return;
  }
  // Datagrams carry only the listener's additions: no user is recorded for them.
  const conn::Addr source = stream->RemoteAddr();
  auto pc = std::make_shared<protocol::UdpAssociateConn>(std::move(stream));
  co_await handler->ServePacketConn(pc, source, {});
}

}  // namespace tarsel::listener::mieru
