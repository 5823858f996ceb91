#pragma once
// The UDP socket of the SOCKS and tunnel listeners: one read task hands every datagram, in a
// pooled buffer, to the listener's handler.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/buf/buffer.h"
#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"
#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"

namespace tarsel::listener::sockets {

using common::net::conn::Addr;
using common::net::conn::PacketConnPtr;
using component::listen::Strand;

class UdpServer {
 public:
  // Called on the socket's strand with one whole datagram (never a cut one: a datagram larger
  // than the 16384-byte buffer is dropped) and its sender.
  using OnPacket = std::function<void(common::buf::Buffer data, Addr from)>;

  static Result<std::shared_ptr<UdpServer>> Listen(common::net::conn::Executor ex,
                                                   const component::listen::ListenConfig& lc,
                                                   const std::string& address, OnPacket on_packet);
  ~UdpServer();

  std::string Address() const { return local_; }
  // The socket, for answers; its operations belong to strand().
  const PacketConnPtr& Conn() const { return pc_; }
  Strand strand() const { return strand_; }
  // Idempotent; the socket is closed when it returns.
  Error Close();

 private:
  UdpServer(Strand strand, PacketConnPtr pc);

  Strand strand_;
  PacketConnPtr pc_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::string local_;
};

// Sends `data` to `to` from the server's socket, on its strand, and resumes the caller on its
// own executor.
common::net::conn::Task<Result<size_t>> SendFrom(std::shared_ptr<UdpServer> server,
                                                 std::vector<uint8_t> data, Addr to);

}  // namespace tarsel::listener::sockets
