#pragma once
// The ShadowQUIC client: one QUIC connection at a time, dialled on demand (again once the last
// one ended), one bidirectional stream per proxied TCP connection, one association per UDP flow.
// It installs the configured controller on every new connection and, with a rate set, runs the
// Brutal negotiation beside the first requests. The connection runs on the client's strand.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "constant/metadata.h"
#include "transport/quic/quic_conn.h"
#include "transport/shadowquic/conn_state.h"

namespace tarsel::transport::shadowquic {

extern const Error ErrDialFunctionNil;  // "shadowquic: dial function is nil"

// Opens a new QUIC connection to the server (on the executor it is called on).
using DialFunc = std::function<nc::Task<Result<std::shared_ptr<quic::QuicConn>>>()>;

struct ClientOption {
  DialFunc Dial;
  // Command 0x04 (packets on unidirectional streams) instead of 0x03 (datagrams).
  bool UDPOverStream = false;
  std::string CongestionController;
  uint64_t SendBPS = 0;     // bytes per second; 0: not set
  uint64_t ReceiveBPS = 0;  // bytes per second; 0: not set
  int64_t CWND = 0;
  std::string BBRProfile;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // The connection runs on `strand`; without one, on a strand made on the first request's
  // executor.
  static std::shared_ptr<Client> New(ClientOption option,
                                     std::optional<nc::Executor> strand = std::nullopt);

  // A stream to the destination; the request goes out with the first bytes, unanswered.
  nc::Task<Result<nc::ConnPtr>> DialContext(const constant::Metadata& metadata);
  // A new association.
  nc::Task<Result<nc::PacketConnPtr>> ListenPacket();
  // Ends the current connection with "client closed"; later requests fail.
  Error Close();

 private:
  Client(ClientOption option, std::optional<nc::Executor> strand)
      : option_(std::move(option)), strand_(std::move(strand)) {}
  nc::Executor Strand(const nc::Executor& caller);
  nc::Task<Result<std::shared_ptr<ConnState>>> GetConnHere();
  nc::Task<Result<std::shared_ptr<ConnState>>> GetConn();
  nc::Task<Result<nc::PacketConnPtr>> ListenHere(std::shared_ptr<ConnState> state,
                                                 nc::Executor user);

  ClientOption option_;
  std::mutex strand_mu_;
  std::optional<nc::Executor> strand_;
  nc::AsyncMutex dialing_;
  std::shared_ptr<ConnState> conn_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::transport::shadowquic
