#include "listener/sockets/server_packet.h"

#include "common/net/conn/errors.h"

namespace tarsel::listener::sockets {

namespace conn = common::net::conn;

ServerPacket::ServerPacket(std::weak_ptr<UdpServer> server, Addr from, common::buf::Buffer data,
                           std::span<const uint8_t> payload, Addr in)
    : server_(std::move(server)),
      from_(std::move(from)),
      data_(std::move(data)),
      payload_(payload),
      in_(std::move(in)) {}

void ServerPacket::Drop() {
  data_.Release();
  payload_ = {};
}

conn::Task<Result<size_t>> ServerPacket::WriteBack(std::span<const uint8_t> bytes, Addr) {
  auto sending = SendToSender(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  co_return co_await std::move(sending);
}

conn::Task<Result<size_t>> ServerPacket::SendToSender(std::vector<uint8_t> datagram) const {
  auto server = server_.lock();
  if (!server) co_return conn::kClosed;
  co_return co_await SendFrom(server, std::move(datagram), from_);
}

}  // namespace tarsel::listener::sockets
