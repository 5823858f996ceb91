#pragma once
// simple-obfs TLS mode. The client's first segment of data travels in the session-ticket
// extension of a TLS 1.2 ClientHello; the server's first segment follows a ServerHello and a
// ChangeCipherSpec inside a handshake record; every later segment, either way, is one
// application-data record of at most kMaxPiece bytes. Record types and versions read from the
// peer are skipped unchecked, as the peers do.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/simple-obfs/obfs_conn.h"

namespace tarsel::transport::simple_obfs {

// The ClientHello carrying `segment` (at most kMaxPiece bytes) for `server` (at most kMaxHost
// bytes). `random` is 28 bytes, `session_id` 32.
std::vector<uint8_t> BuildClientHello(std::span<const uint8_t> segment, const std::string& server,
                                      uint32_t unix_time, std::span<const uint8_t> random,
                                      std::span<const uint8_t> session_id);
// The server's first flight carrying `segment`.
std::vector<uint8_t> BuildServerHello(std::span<const uint8_t> segment, uint32_t unix_time,
                                      std::span<const uint8_t> random,
                                      std::span<const uint8_t> session_id);
// An application-data record carrying `segment`.
std::vector<uint8_t> BuildApplicationData(std::span<const uint8_t> segment);

// "simple-obfs: host name too long"
extern const Error kHostTooLong;

// Reads records in either direction. The first record follows `first_skip` bytes (the peer's
// first flight up to its data length); later ones follow the 3 bytes of a record's type and
// version. With `client_hello_rest` (the server side), the record after the first one follows
// the rest of the ClientHello: 7 bytes, the host name (its 2-byte length first, at most
// kMaxHost bytes) and 66 bytes of extensions. Every read makes progress that an interrupted
// read (a deadline, as the tunnel sets one to stop its peek) does not lose.
class TLSRecordReader {
 public:
  TLSRecordReader(size_t first_skip, bool client_hello_rest)
      : skip_(first_skip), client_hello_rest_(client_hello_rest) {}
  conn::Task<conn::IoResult> Read(conn::Conn& c, std::span<uint8_t> p);

 private:
  // Bytes to drop before the next 2-byte length.
  size_t skip_;
  bool client_hello_rest_;
  // The next length read is the ClientHello's host name length.
  bool host_length_ = false;
  std::array<uint8_t, 2> length_{};
  size_t length_have_ = 0;
  // Bytes of the current header consumed (a stream that ends here ends cleanly only at 0).
  bool header_started_ = false;
  // Data bytes of the current record still to be read.
  size_t remain_ = 0;
};

class TLSObfs final : public ObfsConn {
 public:
  TLSObfs(conn::ConnPtr inner, std::string server)
      : ObfsConn(std::move(inner)), server_(std::move(server)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  // Fails with kHostTooLong before writing anything when the server name is over kMaxHost.
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  std::string server_;
  TLSRecordReader reader_{105, false};
  bool first_request_ = true;
};

class TLSObfsServer final : public ObfsConn {
 public:
  explicit TLSObfsServer(conn::ConnPtr inner) : ObfsConn(std::move(inner)) {}

  // The client's host name in the ClientHello is refused (kHostTooLong) beyond kMaxHost bytes.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  TLSRecordReader reader_{140, true};
  bool first_response_ = true;
};

conn::ConnPtr NewTLSObfs(conn::ConnPtr c, std::string server);
conn::ConnPtr NewTLSObfsServer(conn::ConnPtr c);

}  // namespace tarsel::transport::simple_obfs
