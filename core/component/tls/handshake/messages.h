#pragma once
// The server's handshake messages, parsed from their bodies (the 4-byte header removed). Every
// parser refuses trailing bytes and short fields with "tls: malformed <message>".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

struct RawExtension {
  uint16_t type = 0;
  Bytes data;
};

struct ServerHello {
  uint16_t legacy_version = 0;
  Bytes random;
  Bytes session_id;
  uint16_t cipher_suite = 0;
  uint8_t compression = 0;
  // A HelloRetryRequest: the random is the special value.
  bool retry = false;
  // supported_versions; 0 when absent (TLS 1.2 and below).
  uint16_t selected_version = 0;
  // key_share: the server's share, or in a HelloRetryRequest only the group it wants.
  std::optional<uint16_t> key_share_group;
  Bytes key_share;
  Bytes cookie;
  std::optional<uint16_t> selected_identity;
  std::vector<RawExtension> extensions;
};
Result<ServerHello> ParseServerHello(std::span<const uint8_t> body);

struct EncryptedExtensions {
  std::string alpn;
  std::vector<RawExtension> extensions;
};
Result<EncryptedExtensions> ParseEncryptedExtensions(std::span<const uint8_t> body);

struct CertificateMessage {
  Bytes context;
  std::vector<Bytes> chain;  // DER, leaf first
};
// TLS 1.3 carries a request context and extensions per entry; TLS 1.2 neither.
Result<CertificateMessage> ParseCertificate(std::span<const uint8_t> body, bool tls13);

// The Certificate body inside a CompressedCertificate (RFC 8879): zlib (1), brotli (2) or
// zstd (3); the decompressed length must be the announced one (at most 16 MiB).
Result<Bytes> DecompressCertificate(std::span<const uint8_t> body);

struct CertificateRequest {
  Bytes context;
  std::vector<uint16_t> schemes;
};
Result<CertificateRequest> ParseCertificateRequest(std::span<const uint8_t> body);

struct CertificateVerify {
  uint16_t scheme = 0;
  Bytes signature;
};
Result<CertificateVerify> ParseCertificateVerify(std::span<const uint8_t> body);

struct NewSessionTicket {
  uint32_t lifetime = 0;
  uint32_t age_add = 0;
  Bytes nonce;
  Bytes ticket;
  uint32_t max_early_data = 0;
};
Result<NewSessionTicket> ParseNewSessionTicket(std::span<const uint8_t> body);

// KeyUpdate: true when the server asks for our update too.
Result<bool> ParseKeyUpdate(std::span<const uint8_t> body);

// A handshake message of `type` around `body`, and the body of a whole message.
Bytes HandshakeMessage(uint8_t type, std::span<const uint8_t> body);
std::span<const uint8_t> MessageBody(const Bytes& message);

// Splits a byte stream into handshake messages; a message may arrive in pieces and several
// may share one record.
class MessageReader {
 public:
  void Add(std::span<const uint8_t> data) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
  }
  // The next whole message (type, the message with its header), if there is one.
  std::optional<std::pair<uint8_t, Bytes>> Next();
  bool Empty() const { return buffer_.empty(); }
  // True once the pending message announces more than any handshake message needs.
  bool TooLarge() const;

 private:
  Bytes buffer_;
};

}  // namespace tarsel::component::tls::handshake
