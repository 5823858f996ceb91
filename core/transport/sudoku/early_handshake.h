#pragma once
// The Sudoku key exchange carried by an HTTP tunnel's opening request instead of inside the
// tunnel: the client's hello, encoded exactly as it would open a plain Sudoku connection, rides
// the request ("ed"); the server's hello rides the answer; both ends then start the tunnel's
// record layer directly with the session keys. A server that answers no payload leaves the
// client to run the ordinary exchange inside the tunnel.
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/sudoku/config.h"
#include "transport/sudoku/handshake.h"
#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/http_tunnel_server.h"

namespace tarsel::transport::sudoku {

class EarlyClientHandshake : public std::enable_shared_from_this<EarlyClientHandshake> {
 public:
  // A fresh hello (its own nonce and ephemeral key) for one tunnel; `clock_skew` moves its
  // time stamp (the skew tests).
  static conn::Task<Result<std::shared_ptr<EarlyClientHandshake>>> New(
      const ProtocolConfig& cfg, std::chrono::seconds clock_skew = std::chrono::seconds(0));

  const std::vector<uint8_t>& RequestPayload() const { return request_payload_; }
  // Opens the server's hello and derives the session keys.
  conn::Task<Error> ProcessResponse(std::vector<uint8_t> payload);
  bool Ready() const { return ready_; }
  // The record layer over `tunnel`, keyed for the session; the next message on it is the
  // first session message.
  Result<conn::ConnPtr> WrapConn(conn::ConnPtr tunnel) const;

  // The hooks the tunnel client drives.
  std::shared_ptr<TunnelEarlyHandshake> Hooks();

 private:
  explicit EarlyClientHandshake(ProtocolConfig cfg) : cfg_(std::move(cfg)) {}

  ProtocolConfig cfg_;
  TablePtr table_;
  std::array<uint8_t, 16> nonce_{};
  std::vector<uint8_t> private_key_;
  std::vector<uint8_t> request_payload_;
  DirectionalBases session_;
  bool ready_ = false;
};

struct EarlyServerHandshake {
  std::vector<uint8_t> response_payload;
  std::string user_hash;  // 16 lower-case hexadecimal digits
  ProtocolConfig cfg;
  TablePtr table;  // the table the client's hello resolved to
  DirectionalBases session;

  Result<conn::ConnPtr> WrapConn(conn::ConnPtr tunnel) const;
};

// Opens a client's early payload with the first of the configured tables that reads it, checks
// its time and (against the process-wide protector shared with the in-stream exchange) its
// nonce, and makes the server's answer.
conn::Task<Result<EarlyServerHandshake>> ProcessEarlyClientPayload(conn::Executor ex,
                                                                   const ProtocolConfig& cfg,
                                                                   std::vector<uint8_t> payload);

// The tunnel server's early handshake for a listener's settings.
PrepareEarlyHandshake ServerEarlyHandshake(ProtocolConfig cfg);

}  // namespace tarsel::transport::sudoku
