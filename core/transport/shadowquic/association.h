#pragma once
// One UDP association: a packet connection over its control stream. Each peer address this side
// sends to gets an id, announced once by a control record; its packets then carry only the id,
// as QUIC datagrams or on one unidirectional stream per address. The peer's control records tell
// which address its ids stand for. On the client the addresses are destinations when sending and
// sources when receiving; on the server the other way round.
//
// The association's state lives on the QUIC connection's executor; the packet-connection calls
// hop there from the caller's.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/shadowquic/conn_state.h"

namespace tarsel::transport::shadowquic {

class Association final : public nc::PacketConn, public std::enable_shared_from_this<Association> {
 public:
  // Packets waiting for the reader beyond this many are dropped.
  static constexpr size_t kQueue = 128;

  // On the connection's executor: starts the control reader; the association closes with the
  // connection. `user` is the executor its caller runs on.
  static std::shared_ptr<Association> New(std::shared_ptr<ConnState> state,
                                          std::shared_ptr<quic::StreamConn> control,
                                          bool stream_mode, nc::Executor user);
  ~Association() override;

  // On the connection's executor: queues a received packet without waiting (dropped when the
  // queue is full or the association closed).
  void Deliver(ReceivedPacket p);
  // The next packet with both forms of its address; the closed-connection error once closed.
  nc::Task<Result<ReceivedPacket>> Next();
  // Sends to an address in the SOCKS encoding.
  nc::Task<Result<size_t>> WriteToSocks(std::span<const uint8_t> payload, Addr addr);
  // On the connection's executor.
  void CloseHere();
  bool IsClosed() const { return closed_; }

  nc::Executor get_executor() override { return user_; }
  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;
  Error Close() override;
  nc::Addr LocalAddr() override;
  Error SetReadDeadline(nc::Deadline t) override;
  Error SetWriteDeadline(nc::Deadline t) override;

 private:
  Association(std::shared_ptr<ConnState> state, std::shared_ptr<quic::StreamConn> control,
              bool stream_mode, nc::Executor user);
  nc::Task<void> ReadControl();
  nc::Task<Result<ReceivedPacket>> NextHere();
  nc::Task<Result<size_t>> WriteHere(Bytes payload, Addr addr);
  nc::Task<Result<size_t>> SendLocked(std::span<const uint8_t> payload, const Addr& addr);

  std::shared_ptr<ConnState> state_;
  std::shared_ptr<quic::StreamConn> control_;
  bool stream_mode_;
  nc::Executor user_;
  std::deque<ReceivedPacket> input_;
  nc::Waiters readable_;
  nc::AsyncMutex sending_;
  std::map<std::string, uint16_t> send_ids_;
  std::set<uint16_t> send_id_set_;
  std::set<uint16_t> recv_id_set_;
  std::map<std::string, std::shared_ptr<quic::StreamConn>> uni_streams_;
  bool closed_ = false;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  nc::Deadline write_deadline_ = nc::kNoDeadline;
};

}  // namespace tarsel::transport::shadowquic
