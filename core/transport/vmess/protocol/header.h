#pragma once
// The VMess request and response headers. The request carries the body key and IV, the body
// security and options, the command and the destination, padding and an FNV-1a checksum; it is
// sealed either in the AEAD form (an encrypted auth id with a timestamp, then the length and
// the header, each under AES-128-GCM with keys from the KDF chain) or in the legacy form (an
// HMAC-MD5 of the id and a timestamp, then the header under AES-128-CFB).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/socks5/addr.h"
#include "transport/vmess/protocol/crypto.h"
#include "transport/vmess/protocol/user.h"

namespace tarsel::transport::vmess::protocol {

// Body security numbers on the wire.
inline constexpr uint8_t kSecurityAes128Cfb = 1;
inline constexpr uint8_t kSecurityAuto = 2;
inline constexpr uint8_t kSecurityAes128Gcm = 3;
inline constexpr uint8_t kSecurityChacha20Poly1305 = 4;
inline constexpr uint8_t kSecurityNone = 5;
inline constexpr uint8_t kSecurityZero = 6;

// Request option bits.
inline constexpr uint8_t kOptionChunkStream = 0x01;
inline constexpr uint8_t kOptionChunkMasking = 0x04;
inline constexpr uint8_t kOptionGlobalPadding = 0x08;
inline constexpr uint8_t kOptionAuthenticatedLength = 0x10;

inline constexpr uint8_t kCommandTCP = 1;
inline constexpr uint8_t kCommandUDP = 2;
inline constexpr uint8_t kCommandMux = 3;

// Request bytes before the address: version, IV, key, response auth, option, padding length
// and security, a reserved byte, command, port and address type, plus the first address byte.
inline constexpr size_t kRequestPrefix = 42;
// The auth id of the AEAD form, then its sealed length and its connection nonce.
inline constexpr size_t kAuthIdSize = 16;
inline constexpr size_t kSealedLengthSize = 18;
inline constexpr size_t kConnectionNonceSize = 8;
inline constexpr size_t kTagSize = 16;

struct RequestHeader {
  uint8_t version = 1;
  Bytes16 body_iv{};
  Bytes16 body_key{};
  uint8_t response_auth = 0;
  uint8_t option = 0;
  uint8_t security = 0;
  uint8_t command = kCommandTCP;
  // The destination in the engine's SOCKS form; empty for the multiplex command.
  socks5::Addr destination;
};

// The plain request with random padding and the checksum.
std::vector<uint8_t> EncodeRequest(const RequestHeader& h);
// The whole length of a plain request from its first kRequestPrefix bytes.
Result<size_t> RequestLength(std::span<const uint8_t> prefix);
// Checks and decodes one whole plain request.
Result<RequestHeader> DecodeRequest(std::span<const uint8_t> plain);

// AEAD form. `now` is the client's clock in Unix seconds.
std::vector<uint8_t> SealAeadRequest(const Id& id, std::span<const uint8_t> plain, int64_t now);
// The AES key that encrypts an id's auth ids.
Bytes16 AuthIdKey(const Id& id);
// The timestamp inside an auth id when it was made with this key (checksum matches).
std::optional<int64_t> OpenAuthId(const Bytes16& auth_id_key,
                                  std::span<const uint8_t, kAuthIdSize> auth_id);
// The header length from its sealed form; then the header itself from length + tag bytes.
Result<uint16_t> OpenAeadLength(const Id& id, std::span<const uint8_t, kAuthIdSize> auth_id,
                                std::span<const uint8_t, kSealedLengthSize> sealed,
                                std::span<const uint8_t, kConnectionNonceSize> nonce);
Result<std::vector<uint8_t>> OpenAeadPayload(const Id& id,
                                             std::span<const uint8_t, kAuthIdSize> auth_id,
                                             std::span<const uint8_t, kConnectionNonceSize> nonce,
                                             std::span<const uint8_t> sealed);

// Legacy form: the auth hash of one id at one second, and the header IV of that second.
Bytes16 LegacyAuth(const Id& id, int64_t timestamp);
Bytes16 LegacyHeaderIv(int64_t timestamp);
// The auth hash with `auth_id`, then the header encrypted with `primary`'s command key.
std::vector<uint8_t> SealLegacyRequest(const Id& primary, const Id& auth_id,
                                       std::span<const uint8_t> plain, int64_t timestamp);

// The response direction's key and IV: SHA-256 (AEAD form) or MD5 (legacy) of the request's.
struct ResponseKeys {
  Bytes16 key{};
  Bytes16 iv{};
};
ResponseKeys MakeResponseKeys(const RequestHeader& h, bool aead);

// The response header {response auth, option, command 0, length 0}, sealed for the AEAD form.
std::vector<uint8_t> SealAeadResponse(const ResponseKeys& keys, uint8_t response_auth);

// A response header found at the start of `in`: how many bytes it took; nothing while more
// bytes are needed.
struct ResponseParse {
  size_t consumed = 0;
  Error err;
};
std::optional<ResponseParse> ParseAeadResponse(const ResponseKeys& keys, uint8_t response_auth,
                                               std::span<const uint8_t> in);
// The legacy response header is under `cfb`, which the body may continue; it is advanced only
// when the whole header is there.
std::optional<ResponseParse> ParseLegacyResponse(AesCfb& cfb, uint8_t response_auth,
                                                 std::span<const uint8_t> in);

}  // namespace tarsel::transport::vmess::protocol
