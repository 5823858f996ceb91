#pragma once
// TLS records as the mirror relay sees them: the first record of each side (checked as it
// arrives, so a visitor that is not TLS can become a plain byte copy), the handshake randoms
// and cipher suite in the hellos, and the records after them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/tlsmirror/keys.h"

namespace tarsel::transport::tlsmirror {

inline constexpr uint8_t kChangeCipherSpecType = 20;
inline constexpr uint8_t kAlertType = 21;
inline constexpr uint8_t kHandshakeType = 22;
inline constexpr uint8_t kApplicationDataType = 23;
inline constexpr size_t kRecordHeaderSize = 5;

struct Record {
  uint8_t type = 0;
  std::array<uint8_t, 2> version{};
  std::vector<uint8_t> fragment;
  bool inserted = false;  // made by a hidden connection, not relayed from a TLS peer
};

// Encrypted records carry up to 2048 bytes beyond 16384 (TLS 1.2; TLS 1.3 up to 256): a TLS
// 1.3 server sends 16401-byte records for a large page. Hidden records stay within 16384.
inline constexpr size_t kMaxCiphertextFragment = 16384 + 2048;

// "tlsmirror: tls record is too large": a fragment above kMaxCiphertextFragment read or
// written, or a first (plaintext) handshake record above 16384.
extern const Error kRecordTooLarge;

// One whole record from the start of `bytes`: the number of bytes it took, or none while
// `bytes` holds only part of it.
Result<std::optional<size_t>> ParseRecord(std::span<const uint8_t> bytes, Record& out);

// Appends header and fragment to `out`.
Error AppendRecord(const Record& record, std::vector<uint8_t>& out);

// The checks of a side's first record on the bytes received so far: its total length once it
// is complete, none while more is needed.
Result<std::optional<size_t>> PeekFirstHandshakeRecord(std::span<const uint8_t> bytes);

// Collects a side's first record from reads of any size. Bytes of an incomplete record are
// handed back at once for forwarding, so the peer sees the handshake without delay; the read
// that completes the record keeps its bytes (up to the record's end) for the caller to forward
// after checking the hello.
class FirstRecordCapture {
 public:
  struct Step {
    Error error;                       // the first bytes are not a TLS handshake record
    std::span<const uint8_t> forward;  // forward these now
    bool complete = false;             // `record` is set
    Record record;
    std::span<const uint8_t> unforwarded;  // the record's bytes not forwarded yet
    std::span<const uint8_t> after;        // bytes received after the record
  };

  // `read` holds the bytes of one read; the spans of the result stay valid until the next call.
  Step Feed(std::span<const uint8_t> read);

 private:
  std::vector<uint8_t> buffer_;
  size_t forwarded_ = 0;
};

// The client random of a ClientHello record (fragment byte 0 is 1, at least 38 bytes).
std::optional<HandshakeRandom> ParseClientRandom(const Record& record);

struct ServerHello {
  HandshakeRandom random;
  uint16_t cipher_suite = 0;
};
// The server random and cipher suite of a ServerHello record.
std::optional<ServerHello> ParseServerHello(const Record& record);

// In TLS 1.2 with an explicit-nonce suite, the first encrypted handshake message starts with an
// explicit nonce. Its value is the sender's choice: OpenSSL (nginx) draws it at random, other
// stacks count from zero, so only its presence tells a well-formed record.
bool CarriesExplicitNonce(std::span<const uint8_t> fragment);

}  // namespace tarsel::transport::tlsmirror
