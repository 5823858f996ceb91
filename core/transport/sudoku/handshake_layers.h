#pragma once
// The layers both the in-stream key exchange and the early one (riding the tunnel's opening
// request) build: the codec stacks of each side, the client's table choice, the hello's time
// check, X25519, and an in-memory connection for encoding and decoding whole messages.
#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/sudoku/config.h"
#include "transport/sudoku/directional_conn.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/obfs/sudoku/conn.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// Reads the bytes it was given, then the end; keeps what is written to it.
class PayloadConn final : public conn::Conn {
 public:
  PayloadConn(conn::Executor ex, std::span<const uint8_t> data)
      : ex_(std::move(ex)), data_(data.begin(), data.end()) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

  const std::vector<uint8_t>& Written() const { return written_; }

 private:
  conn::Executor ex_;
  std::vector<uint8_t> data_;
  size_t read_ = 0;
  std::vector<uint8_t> written_;
};

int64_t UnixSeconds(std::chrono::system_clock::time_point t);

Result<std::vector<uint8_t>> X25519SharedSecret(std::span<const uint8_t> priv,
                                                std::span<const uint8_t> peer);

// The client's codec: the uplink table for writing, the downlink read packed or pure.
conn::ConnPtr BuildClientObfsConn(conn::ConnPtr transport, const TablePtr& table,
                                  const ProtocolConfig& cfg);

struct ServerObfs {
  std::shared_ptr<obfs::sudoku::Conn> uplink;
  std::shared_ptr<DirectionalConn> conn;
};

// The server's codec: the uplink table for reading (recording every raw byte when asked), the
// downlink writer of the opposite table.
ServerObfs BuildServerObfsConn(conn::ConnPtr transport, const TablePtr& table,
                               const ProtocolConfig& cfg, bool record);

struct PickedTable {
  TablePtr table;
  bool send_hint = false;
};

// One of the configured tables, at random when there are several (the hello then names it).
Result<PickedTable> PickClientTable(const ProtocolConfig& cfg);

// "time skew/replay" for a hello more than 60 s from now.
Error CheckSkew(const KIPClientHello& hello);

}  // namespace tarsel::transport::sudoku
