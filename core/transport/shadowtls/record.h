#pragma once
// The TLS records ShadowTLS reads and writes: whole records off a stream, the ServerHello fields
// both sides look at, the version 3 key and tag check, and the alert a version 3 stream sends on
// bad input.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/shadowtls/hmac.h"

namespace tarsel::transport::shadowtls {

namespace conn = common::net::conn;
using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kChangeCipherSpec = 20;
inline constexpr uint8_t kAlert = 21;
inline constexpr uint8_t kHandshake = 22;
inline constexpr uint8_t kApplicationData = 23;
inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kTagSize = 4;
// Largest payload put in one record.
inline constexpr size_t kMaxPayload = 16384;

// "unexpected EOF": the stream ended inside a record or a message.
extern const Error kUnexpectedEOF;

// Reads until `p` is full; fewer bytes only with an error.
conn::Task<conn::IoResult> ReadFull(conn::Conn& c, std::span<uint8_t> p);

// One whole record, header included. End of input before its first byte (or before the first
// byte of a non-empty body) is kEOF; inside the header or the body kUnexpectedEOF.
conn::Task<Result<Bytes>> ReadFrame(conn::Conn& c);

// Reads whole records, header included, across calls: a read time-out keeps what came, so the
// next call continues the record. End of input inside a record is kUnexpectedEOF.
class RecordReader {
 public:
  conn::Task<Result<Bytes>> Next(conn::Conn& c);

 private:
  Bytes buffer_;
  size_t offset_ = 0;
};

// A ServerHello record whose supported_versions extension picks TLS 1.3.
bool IsServerHelloSupportTLS13(std::span<const uint8_t> record);

// The 32-byte server random of a ServerHello record; none for any other record.
std::optional<std::array<uint8_t, 32>> ServerRandom(std::span<const uint8_t> record);

// SHA-256(password || server random): the key the handshake server's data records are XORed
// with on their way to a version 3 client.
std::array<uint8_t, 32> Kdf(const std::string& password, std::span<const uint8_t> server_random);

// Checks the tag of a tagged application-data record (header, 4-byte tag, payload) against the
// running HMAC `h` after absorbing the payload; with `feed_tag` the digest's first 4 bytes are
// absorbed as well, continuing the chain.
bool VerifyApplicationData(std::span<const uint8_t> record, Hmac& h, bool feed_tag);

// A record header: type, 0x03 0x03, big-endian length.
std::array<uint8_t, kHeaderSize> RecordHeader(uint8_t type, size_t length);

// Writes `head` and `body` as one write.
conn::Task<Error> WriteGathered(conn::Conn& c, std::span<const uint8_t> head,
                                std::span<const uint8_t> body);

// The alert of a version 3 stream that meets bad input: an alert record of 26 random bytes (it
// looks encrypted). Nothing is sent when the random source fails; a write error is ignored.
conn::Task<void> SendAlert(conn::Conn& c);

}  // namespace tarsel::transport::shadowtls
