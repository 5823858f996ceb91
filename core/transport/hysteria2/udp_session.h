#pragma once
// One Hysteria2 UDP session as a packet connection, the same on both ends: a write becomes a
// UDP message naming the write's address (split into fragments past the message size limit),
// and messages delivered to the session come out of reads with the address they name (joined
// from their fragments first). Reads wait on a bounded queue: packets beyond it are dropped,
// as UDP may.
#include <deque>
#include <memory>

#include "common/net/conn/packet_conn.h"
#include "transport/hysteria2/frame.h"
#include "transport/quic/datagram_session.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

// "host:port" as an address: an IP one for an IP host, else a domain one.
std::optional<nc::Addr> UdpAddrFromText(const std::string& text);

// The part of a session that lives on the QUIC connection's executor.
struct UdpSessionState : quic::DatagramSessionState<UdpMessage> {
  FragmentAssembler assembler;
  uint16_t next_packet = 0;

  static constexpr size_t kQueueLength = 256;
  // Called on the connection's executor with a message of this session.
  void Deliver(UdpMessage m);
};

class UdpSessionConn final : public quic::DatagramSessionConn<UdpSessionState> {
 public:
  // `on_close` runs on the connection's executor when the session closes (it forgets it).
  UdpSessionConn(std::shared_ptr<quic::QuicStreams> streams, std::shared_ptr<UdpSessionState> s,
                 size_t max_message, nc::Executor user, std::function<void(uint32_t)> on_close);
  ~UdpSessionConn() override;

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;
  Error Close() override;

 private:
  static nc::Task<Result<UdpMessage>> ReadHere(std::shared_ptr<quic::QuicStreams> streams,
                                               std::shared_ptr<UdpSessionState> s);
  static nc::Task<Error> WriteHere(std::shared_ptr<quic::QuicStreams> streams,
                                   std::shared_ptr<UdpSessionState> s, std::string address,
                                   std::vector<uint8_t> payload, size_t max_message);

  size_t max_message_;
  std::function<void(uint32_t)> on_close_;
};

}  // namespace tarsel::transport::hysteria2
