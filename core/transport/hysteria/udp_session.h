#pragma once
// One Hysteria UDP session on the client as a packet connection. The session lives as long as
// its stream: a write becomes a UDP message (fragmented only when the QUIC connection reports it
// too large for one datagram), messages the connection routes to the session come out of reads
// with their source. The queue holds kQueueLength messages; further ones are dropped.
#include <deque>
#include <functional>
#include <memory>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/hysteria/protocol.h"
#include "transport/quic/datagram_session.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::hysteria {

// The part of a session that lives on the QUIC connection's executor.
struct UdpSessionState : quic::DatagramSessionState<UdpMessage> {
  static constexpr size_t kQueueLength = 1024;
  // A whole message for this session; dropped when the queue is full or the session closed.
  void Deliver(UdpMessage m);
};

class UdpSessionConn final : public quic::DatagramSessionConn<UdpSessionState> {
 public:
  // `on_close` runs on the connection's executor once, when the session closes.
  UdpSessionConn(std::shared_ptr<quic::QuicStreams> streams, nc::ConnPtr stream,
                 std::shared_ptr<UdpSessionState> s, nc::Executor user,
                 std::function<void(uint32_t)> on_close);
  ~UdpSessionConn() override;

  // Reads the session stream until it fails (the server ended the session, the connection
  // died), then closes the session. Holds the stream, not the connection object.
  nc::Task<void> Hold();

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;
  Error Close() override;

 private:
  static void CloseState(const std::shared_ptr<quic::QuicStreams>& streams,
                         std::shared_ptr<UdpSessionState> s,
                         std::function<void(uint32_t)> on_close);
  static nc::Task<void> HoldStream(nc::ConnPtr stream, std::shared_ptr<quic::QuicStreams> streams,
                                   std::shared_ptr<UdpSessionState> s,
                                   std::function<void(uint32_t)> on_close);
  static nc::Task<Result<UdpMessage>> ReadHere(std::shared_ptr<quic::QuicStreams> streams,
                                               std::shared_ptr<UdpSessionState> s);
  static nc::Task<Error> WriteHere(std::shared_ptr<quic::QuicStreams> streams,
                                   std::shared_ptr<UdpSessionState> s, UdpMessage m);

  nc::ConnPtr stream_;
  std::function<void(uint32_t)> on_close_;
};

// A message's source as an address: an IP one for an IP host, else a domain one.
nc::Addr UdpMessageSource(const UdpMessage& m);

}  // namespace tarsel::transport::hysteria
