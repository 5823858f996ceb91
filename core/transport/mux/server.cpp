#include "transport/mux/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/mux/h2mux.h"
#include "transport/mux/packet_conn.h"
#include "transport/mux/padding_conn.h"
#include "transport/mux/request.h"

namespace tarsel::transport::mux {

namespace asio = boost::asio;

const Error kErrNonPadded = Error::New("non-padded connection rejected");

namespace {

// How long a new inner stream may take to send its request.
constexpr std::chrono::seconds kStreamRequestTimeout{30};

Task<void> ServeInner(conn::ConnPtr stream, std::shared_ptr<const InnerHandlers> handlers) {
  stream->SetReadDeadline(conn::Clock::now() + kStreamRequestTimeout);
  auto request = co_await ReadStreamRequest(*stream);
  stream->SetReadDeadline(conn::kNoDeadline);
  if (!request) {
    stream->Close();
    co_return;
  }
  auto ok = EncodeStreamResponse({});
  // The status goes ahead of the first reply bytes; the relay writes after it.
  conn::IoResult w = co_await stream->Write(ok);
  if (w.err) {
    stream->Close();
    co_return;
  }
  if (!request->udp) {
    handlers->stream(stream, std::move(request->destination));
    co_return;
  }
  auto dest = socks5::UDPAddr(request->destination.view());
  auto pc = std::make_shared<StreamPacketConn>(stream, request->packet_addr,
                                               dest ? *dest : conn::Addr{}, false);
  handlers->packet(std::move(pc), std::move(request->destination));
}

}  // namespace

Result<SessionConfig> ConfigFor(uint8_t protocol) {
  SessionConfig c;
  // Both sides keep an idle carrier alive and notice one whose peer went silent.
  c.keepalive_interval = std::chrono::seconds(10);
  c.keepalive_timeout = std::chrono::seconds(30);
  switch (static_cast<Protocol>(protocol)) {
    case Protocol::kSmux:
      c.framing = Framing::kSmuxV1;
      c.max_frame = 32768;
      break;
    case Protocol::kYamux:
      c.framing = Framing::kYamux;
      break;
    default:
      return Errorf("unsupported protocol: %d", int(protocol));
  }
  return c;
}

Task<Error> ServeCarrier(conn::ConnPtr carrier, ServerOptions options, InnerHandlers handlers) {
  carrier->SetReadDeadline(conn::Clock::now() + kStreamRequestTimeout);
  auto request = co_await ReadSessionRequest(*carrier);
  carrier->SetReadDeadline(conn::kNoDeadline);
  if (!request) {
    carrier->Close();
    co_return request.error();
  }
  if (options.require_padding && !request->padding) {
    carrier->Close();
    co_return kErrNonPadded;
  }
  auto shared = std::make_shared<const InnerHandlers>(std::move(handlers));
  if (request->protocol == Protocol::kH2mux) {
    if (request->padding) carrier = std::make_shared<PaddingConn>(carrier);
    std::function<Task<void>(conn::ConnPtr)> serve = [shared](conn::ConnPtr stream) {
      return ServeInner(std::move(stream), shared);
    };
    Error err = co_await ServeH2mux(carrier, std::move(serve));
    co_return err;
  }
  auto config = ConfigFor(static_cast<uint8_t>(request->protocol));
  if (!config) {
    carrier->Close();
    co_return config.error();
  }
  if (request->padding) carrier = std::make_shared<PaddingConn>(carrier);
  auto session = Session::Start(Session::Role::kServer, carrier, *config);
  for (;;) {
    auto stream = co_await session->Accept();
    if (!stream) break;
    asio::co_spawn(session->get_executor(), ServeInner(*stream, shared), asio::detached);
  }
  session->Close();
  co_return Error{};
}

}  // namespace tarsel::transport::mux
