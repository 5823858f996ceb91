#pragma once
// The Sudoku key exchange inside the obfuscated, encrypted stream. The client proves it knows
// the key by sending a hello that opens under keys derived from it; both sides swap ephemeral
// X25519 keys and move to per-connection session keys; then the client says what the
// connection carries. A server that cannot accept a client answers nothing and hands every
// byte it took to the fallback (SuspiciousError).
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/sudoku/config.h"
#include "transport/sudoku/crypto/record_conn.h"
#include "transport/sudoku/kip.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// The two directions' 32-byte base keys.
struct DirectionalBases {
  std::vector<uint8_t> c2s;
  std::vector<uint8_t> s2c;
};

DirectionalBases DerivePSKDirectionalBases(std::string_view seed);
DirectionalBases DeriveSessionDirectionalBases(std::string_view seed,
                                               std::span<const uint8_t> shared_secret,
                                               std::span<const uint8_t> client_nonce);

// The client's side over a dialled transport: the record connection, ready for the first
// session message. After a failure of the key exchange itself the transport is closed.
// `clock_skew` moves the hello's time stamp (the skew tests).
conn::Task<Result<std::shared_ptr<crypto::RecordConn>>> ClientHandshake(
    conn::ConnPtr transport, const ProtocolConfig& cfg,
    std::chrono::seconds clock_skew = std::chrono::seconds(0));

// A failed server handshake that may be a prober's: `recorded` is every byte taken from the
// client, in order; `conn` is the accepted connection, positioned after them.
struct SuspiciousError {
  Error err;
  conn::ConnPtr conn;
  std::vector<uint8_t> recorded;
};

struct ServerHandshakeResult {
  std::shared_ptr<crypto::RecordConn> conn;
  // The client's user hash, 16 lower-case hexadecimal digits.
  std::string user_hash;
  Error err;
  std::optional<SuspiciousError> suspicious;
};

conn::Task<ServerHandshakeResult> ServerHandshake(conn::ConnPtr accepted,
                                                  const ProtocolConfig& cfg);

enum class SessionType { kTCP = 0, kUoT = 1, kMux = 2 };

struct ServerSession {
  SessionType type = SessionType::kTCP;
  std::string target;
};

// The first session message (type 20 messages before it are skipped).
conn::Task<Result<ServerSession>> ReadServerSession(conn::Conn& c);

// The table probe over bytes already read: nil when they begin with a valid, timely hello for
// `table`. Exposed for the probe tests.
conn::Task<Error> ProbeHandshakeBytes(conn::Executor ex, std::span<const uint8_t> data,
                                      const ProtocolConfig& cfg, const TablePtr& table);

// The table serving the client: the probed one, or the ASCII-uplink candidate its hint names.
Result<TablePtr> ResolveClientHelloTable(const TablePtr& probed,
                                         const std::vector<TablePtr>& candidates,
                                         const KIPClientHello& hello);

}  // namespace tarsel::transport::sudoku
