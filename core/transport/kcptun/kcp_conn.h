#pragma once
// KcpConn: one KCP session as an engine stream connection.
//
// Datagram, outermost first: cipher (PacketCrypt), error correction (when both shard counts
// are set), KCP segments. The session lives on its packet connection's executor: a timer runs
// KCP every interval and a writer coroutine sends the queued datagrams. A client session owns
// its packet connection and reads it itself, taking datagrams from the server's address only;
// a server session is fed by its listener, which shares one packet connection among sessions.
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/socket_buffers.h"
#include "common/net/conn/waiters.h"
#include "transport/kcptun/config.h"
#include "transport/kcptun/fec.h"
#include "transport/kcptun/kcp.h"
#include "transport/kcptun/packet_crypt.h"
#include "transport/kcptun/send_pacer.h"

namespace tarsel::transport::kcptun {

// Marks the datagrams of the UDP socket under `pc` with a DSCP value (0 to 63; 0 leaves the
// socket as it is).
void SetDscp(conn::PacketConn& pc, int dscp);

class KcpConn final : public conn::Conn, public std::enable_shared_from_this<KcpConn> {
 public:
  // A client session: owns `pc` and reads it.
  static std::shared_ptr<KcpConn> Dial(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv,
                                       const Config& config, PacketCryptPtr crypt);
  // A server session on a shared `pc`; `on_close` runs once when it closes.
  static std::shared_ptr<KcpConn> Accepted(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv,
                                           const Config& config, PacketCryptPtr crypt,
                                           std::function<void()> on_close);
  KcpConn(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv, const Config& config,
          PacketCryptPtr crypt, bool owns_pc);
  ~KcpConn() override;

  // A datagram from the peer, still protected. On the session's executor.
  void Input(std::span<uint8_t> datagram);
  bool Closed() const { return closed_; }
  uint32_t Conv() const { return kcp_.Conv(); }

  conn::Executor get_executor() override { return executor_; }
  Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  // KCP has no half-close.
  Error CloseWrite() override { return {}; }
  conn::Addr LocalAddr() override { return pc_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  void Start(bool read_socket);
  Task<void> ReadLoop();
  Task<void> UpdateLoop();
  Task<void> WriteLoop();
  void Output(std::span<uint8_t> datagram);
  void Queue(std::vector<uint8_t> packet);
  void Fail(Error err);
  uint32_t NowMs() const;

  conn::PacketConnPtr pc_;
  conn::Executor executor_;
  conn::Addr remote_;
  PacketCryptPtr crypt_;
  bool owns_pc_;
  bool ack_no_delay_;
  size_t crypt_header_ = 0;
  size_t crypt_trailer_ = 0;
  std::optional<FecEncoder> fec_encoder_;
  std::optional<FecDecoder> fec_decoder_;
  Kcp kcp_;
  std::function<void()> on_close_;
  boost::asio::steady_timer timer_;
  conn::Clock::time_point epoch_;
  SendPacer pacer_;
  boost::asio::steady_timer pace_timer_;

  std::deque<std::vector<uint8_t>> out_;
  bool closed_ = false;
  Error err_;
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
  conn::Waiters readable_;
  conn::Waiters writable_;
  conn::Waiters out_ready_;
};

}  // namespace tarsel::transport::kcptun
