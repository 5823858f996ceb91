#pragma once
// A datagram a UdpServer received, as the tunnel takes it: its payload is a view into the pooled
// buffer it arrived in, and answers go back to its sender from the server's socket.
#include <memory>
#include <span>
#include <vector>

#include "common/buf/buffer.h"
#include "constant/tunnel.h"
#include "listener/sockets/udp_server.h"

namespace tarsel::listener::sockets {

class ServerPacket : public constant::UDPPacketInAddr {
 public:
  // `payload` lies inside `data`; `in` is the server's own address.
  ServerPacket(std::weak_ptr<UdpServer> server, Addr from, common::buf::Buffer data,
               std::span<const uint8_t> payload, Addr in);

  std::span<const uint8_t> Data() const override { return payload_; }
  void Drop() override;
  Addr LocalAddr() const override { return from_; }
  Addr InAddr() const override { return in_; }
  // The answer goes back as it is.
  common::net::conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes,
                                                    Addr from) override;

 protected:
  // Sends `datagram` to the sender; closed once the server is gone.
  common::net::conn::Task<Result<size_t>> SendToSender(std::vector<uint8_t> datagram) const;

 private:
  std::weak_ptr<UdpServer> server_;
  Addr from_;
  common::buf::Buffer data_;
  std::span<const uint8_t> payload_;
  Addr in_;
};

}  // namespace tarsel::listener::sockets
