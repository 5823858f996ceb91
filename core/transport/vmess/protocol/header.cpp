/*
 * Writes and reads the VMess request and response headers, for both the client and the server
 * side. A request is encoded to plain bytes and then sealed in the AEAD or the legacy form; for
 * the AEAD form, a reader opens the auth id, the length and the payload in that order and gives
 * the result to DecodeRequest. Responses use keys derived from the request's body key and IV. The
 * response parsers return an empty optional while input is too short, so the caller can try again
 * with more bytes.
 */
#include "transport/vmess/protocol/header.h"

#include <openssl/rand.h>
#include <boost/crc.hpp>

#include <cstring>

#include "common/crypto/aead.h"
#include "transport/socks5/port_first_addr.h"

namespace tarsel::transport::vmess::protocol {

namespace {

// The wire numbers for names and IPv6 differ from those of SOCKS5 (3 and 4), so DecodeRequest
// translates the type instead of copying it.
constexpr uint8_t kVmessIPv4 = 1;
constexpr uint8_t kVmessDomain = 2;
constexpr uint8_t kVmessIPv6 = 3;

const Error kErrInvalidRequest = Error::New("vmess: invalid request header");
const Error kErrChecksum = Error::New("vmess: invalid auth, checksum mismatch");
const Error kErrResponse = Error::New("vmess: unexpected response header");

uint32_t Crc32(const uint8_t* p, size_t n) {
  boost::crc_32_type crc;
  crc.process_bytes(p, n);
  return crc.checksum();
}

// The view carries its length, so raw bytes with zeros in them can serve as KDF path elements. It
// owns nothing: the bytes must outlive it.
std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void PutBE64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Result<common::crypto::AeadPtr> Gcm(const Bytes16& key) {
  return common::crypto::NewAesGcm(key);
}

// Port first, then the VMess address type and the address.
}  // namespace

std::vector<uint8_t> EncodeRequest(const RequestHeader& h) {
  std::vector<uint8_t> out;
  out.reserve(kRequestPrefix + 256 + 16 + 4);
  // The reading side relies on these fixed offsets: version 0, IV 1, key 17, auth byte 33, option
  // 34, padding and security 35, a zero byte 36, command 37, port 38, address type 40, address 41.
  out.push_back(h.version);
  out.insert(out.end(), h.body_iv.begin(), h.body_iv.end());
  out.insert(out.end(), h.body_key.begin(), h.body_key.end());
  out.push_back(h.response_auth);
  out.push_back(h.option);
  uint8_t padding = 0;
  RAND_bytes(&padding, 1);
  padding %= 16;
  // The padding length is 0..15 and fits the high half of the byte: padding 5 with security 3
  // gives 0x53.
  out.push_back(static_cast<uint8_t>(padding << 4 | (h.security & 0x0f)));
  out.push_back(0);
  out.push_back(h.command);
  if (h.command != kCommandMux) socks5::AppendPortFirst(out, h.destination);
  const size_t at = out.size();
  out.resize(at + padding);
  if (padding > 0) RAND_bytes(out.data() + at, padding);
  // The checksum covers everything before it, random padding included, so it is taken before its
  // own four bytes are appended, high byte first.
  const uint32_t sum = Fnv1a32(out);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(sum >> shift));
  return out;
}

// Works out the full length from the prefix alone, so a reader of a stream can learn how many
// bytes to wait for. An IPv4 request with padding 5 takes 41 + 4 + 5 + 4 = 54 bytes.
Result<size_t> RequestLength(std::span<const uint8_t> prefix) {
  if (prefix.size() < kRequestPrefix) return kErrInvalidRequest;
  const size_t padding = prefix[35] >> 4;
  // A Mux request has no port, type or address: the padding follows the command directly, so the
  // bytes from 38 on must not be read as an address.
  if (prefix[37] == kCommandMux) return 38 + padding + 4;
  size_t address = 0;
  switch (prefix[40]) {
    case kVmessIPv4:
      address = 4;
      break;
    case kVmessIPv6:
      address = 16;
      break;
    case kVmessDomain:
      if (prefix[41] == 0) return kErrInvalidRequest;
      // The length byte counts too: a name of 11 characters takes 12 bytes.
      address = 1 + size_t{prefix[41]};
      break;
    default:
      return kErrInvalidRequest;
  }
  return 41 + address + padding + 4;
}

Result<RequestHeader> DecodeRequest(std::span<const uint8_t> plain) {
  Result<size_t> length = RequestLength(plain);
  if (!length) return length.error();
  // The size must match exactly, so surplus bytes are refused as well. This also keeps the fixed
  // offsets and the address ranges below within `plain`.
  if (plain.size() != *length) return kErrInvalidRequest;
  if (Fnv1a32(plain.first(plain.size() - 4)) != GetBE32(plain.data() + plain.size() - 4))
    return kErrChecksum;
  RequestHeader h;
  h.version = plain[0];
  std::memcpy(h.body_iv.data(), plain.data() + 1, 16);
  std::memcpy(h.body_key.data(), plain.data() + 17, 16);
  h.response_auth = plain[33];
  h.option = plain[34];
  h.security = plain[35] & 0x0f;
  h.command = plain[37];
  if (h.version != 1) return kErrInvalidRequest;
  if (h.command != kCommandTCP && h.command != kCommandUDP && h.command != kCommandMux)
    return Error::New("vmess: unknown command " + std::to_string(h.command));
  if (h.command == kCommandMux) return h;
  // Rebuilds the address in SOCKS5 order, which is type, address, port, whereas the wire has the
  // port first.
  std::vector<uint8_t> socks;
  switch (plain[40]) {
    case kVmessIPv4:
      socks.push_back(socks5::kAtypIPv4);
      socks.insert(socks.end(), plain.begin() + 41, plain.begin() + 45);
      break;
    case kVmessIPv6:
      socks.push_back(socks5::kAtypIPv6);
      socks.insert(socks.end(), plain.begin() + 41, plain.begin() + 57);
      break;
    // Only a name can arrive here, as RequestLength has refused unknown types.
    default:
      socks.push_back(socks5::kAtypDomainName);
      // The range starts at the length byte, which SOCKS5 also puts before the name: for length 11
      // it copies 12 bytes.
      socks.insert(socks.end(), plain.begin() + 41, plain.begin() + 42 + plain[41]);
      break;
  }
  socks.push_back(plain[38]);
  socks.push_back(plain[39]);
  h.destination = socks5::Addr(std::move(socks));
  return h;
}

namespace {

// The labels are key material: both ends need them byte for byte, and a changed character gives
// another key. Separate labels keep the keys and nonces of the length and of the header apart.
constexpr std::string_view kAuthIdKey = "AES Auth ID Encryption";
constexpr std::string_view kHeaderLengthKey = "VMess Header AEAD Key_Length";
constexpr std::string_view kHeaderLengthIv = "VMess Header AEAD Nonce_Length";
constexpr std::string_view kHeaderKey = "VMess Header AEAD Key";
constexpr std::string_view kHeaderIv = "VMess Header AEAD Nonce";
constexpr std::string_view kResponseLengthKey = "AEAD Resp Header Len Key";
constexpr std::string_view kResponseLengthIv = "AEAD Resp Header Len IV";
constexpr std::string_view kResponseKey = "AEAD Resp Header Key";
constexpr std::string_view kResponseIv = "AEAD Resp Header IV";

std::array<uint8_t, 12> Nonce12(std::span<const uint8_t> key,
                                std::initializer_list<std::string_view> path) {
  const std::array<uint8_t, 32> full = Kdf(key, path);
  std::array<uint8_t, 12> out;
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

}  // namespace

std::vector<uint8_t> SealAeadRequest(const Id& id, std::span<const uint8_t> plain, int64_t now) {
  // The auth id is one AES block: 8 bytes of time, 4 random bytes and the CRC-32 of those 12,
  // numbers in big-endian order. The random part makes two requests in the same second differ.
  std::array<uint8_t, 16> auth_plain;
  PutBE64(auth_plain.data(), static_cast<uint64_t>(now));
  RAND_bytes(auth_plain.data() + 8, 4);
  const uint32_t crc = Crc32(auth_plain.data(), 12);
  for (int i = 0; i < 4; ++i)
    auth_plain[12 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  std::array<uint8_t, kAuthIdSize> auth_id;
  AesEncryptBlock(Kdf16(id.cmd_key, {kAuthIdKey}), auth_plain.data(), auth_id.data());

  std::array<uint8_t, kConnectionNonceSize> nonce;
  RAND_bytes(nonce.data(), nonce.size());
  // The auth id and the connection nonce go into each derivation below, which ties keys and nonces
  // to this one request. Both travel in the clear so that the reader can derive the same values.
  const std::string_view a = AsText(auth_id), n = AsText(nonce);

  std::vector<uint8_t> out(kAuthIdSize + kSealedLengthSize + kConnectionNonceSize + plain.size() +
                           kTagSize);
  std::memcpy(out.data(), auth_id.data(), kAuthIdSize);
  // The length leaves out the tag. Two bytes are enough: the longest name with full padding gives
  // 41 + 256 + 15 + 4 = 316 bytes, sent as 1, 60.
  const uint8_t length[2] = {static_cast<uint8_t>(plain.size() >> 8),
                             static_cast<uint8_t>(plain.size())};
  auto length_aead = Gcm(Kdf16(id.cmd_key, {kHeaderLengthKey, a, n}));
  (*length_aead)
      ->Seal(out.data() + kAuthIdSize, Nonce12(id.cmd_key, {kHeaderLengthIv, a, n}), length,
             auth_id);
  std::memcpy(out.data() + kAuthIdSize + kSealedLengthSize, nonce.data(), nonce.size());
  auto header_aead = Gcm(Kdf16(id.cmd_key, {kHeaderKey, a, n}));
  (*header_aead)
      ->Seal(out.data() + kAuthIdSize + kSealedLengthSize + kConnectionNonceSize,
             Nonce12(id.cmd_key, {kHeaderIv, a, n}), plain, auth_id);
  return out;
}

// The result depends on the user alone, so a caller can compute it once per user and reuse it for
// each OpenAuthId.
Bytes16 AuthIdKey(const Id& id) {
  return Kdf16(id.cmd_key, {kAuthIdKey});
}

std::optional<int64_t> OpenAuthId(const Bytes16& auth_id_key,
                                  std::span<const uint8_t, kAuthIdSize> auth_id) {
  std::array<uint8_t, 16> plain;
  AesDecryptBlock(auth_id_key, auth_id.data(), plain.data());
  const uint32_t crc = Crc32(plain.data(), 12);
  // The checksum tells whether the key fits: under another user's key the block decrypts to noise,
  // which passes about once in 2^32 tries. The time is returned as found; judging its age is left
  // to the caller.
  if (crc != GetBE32(plain.data() + 12)) return std::nullopt;
  uint64_t t = 0;
  for (int i = 0; i < 8; ++i)
    t = (t << 8) | plain[static_cast<size_t>(i)];
  return static_cast<int64_t>(t);
}

Result<uint16_t> OpenAeadLength(const Id& id, std::span<const uint8_t, kAuthIdSize> auth_id,
                                std::span<const uint8_t, kSealedLengthSize> sealed,
                                std::span<const uint8_t, kConnectionNonceSize> nonce) {
  const std::string_view a = AsText(auth_id), n = AsText(nonce);
  auto aead = Gcm(Kdf16(id.cmd_key, {kHeaderLengthKey, a, n}));
  uint8_t length[2];
  if (Error err =
          (*aead)->Open(length, Nonce12(id.cmd_key, {kHeaderLengthIv, a, n}), sealed, auth_id))
    return err;
  // This is the size of the plain header, so the caller has to read kTagSize bytes more before
  // calling OpenAeadPayload.
  return static_cast<uint16_t>(length[0] << 8 | length[1]);
}

Result<std::vector<uint8_t>> OpenAeadPayload(const Id& id,
                                             std::span<const uint8_t, kAuthIdSize> auth_id,
                                             std::span<const uint8_t, kConnectionNonceSize> nonce,
                                             std::span<const uint8_t> sealed) {
  // Without this check the subtraction below would wrap around for short input.
  if (sealed.size() < kTagSize) return kErrInvalidRequest;
  const std::string_view a = AsText(auth_id), n = AsText(nonce);
  auto aead = Gcm(Kdf16(id.cmd_key, {kHeaderKey, a, n}));
  std::vector<uint8_t> plain(sealed.size() - kTagSize);
  if (Error err =
          (*aead)->Open(plain.data(), Nonce12(id.cmd_key, {kHeaderIv, a, n}), sealed, auth_id))
    return err;
  return plain;
}

Bytes16 LegacyAuth(const Id& id, int64_t timestamp) {
  uint8_t t[8];
  PutBE64(t, static_cast<uint64_t>(timestamp));
  return HmacMd5(id.uuid, t);
}

// The IV is the MD5 of the big-endian time written four times, so a reader must know the timestamp
// before it can decrypt the header.
Bytes16 LegacyHeaderIv(int64_t timestamp) {
  uint8_t t[32];
  for (int i = 0; i < 4; ++i)
    PutBE64(t + 8 * i, static_cast<uint64_t>(timestamp));
  return Md5(t);
}

std::vector<uint8_t> SealLegacyRequest(const Id& primary, const Id& auth_id,
                                       std::span<const uint8_t> plain, int64_t timestamp) {
  // Two ids take part: `auth_id` makes the leading 16 bytes, while the header is encrypted under
  // the key of `primary`. Those 16 bytes stay outside the cipher, since the reader finds the user
  // and the time by them.
  const Bytes16 auth = LegacyAuth(auth_id, timestamp);
  std::vector<uint8_t> out(auth.begin(), auth.end());
  out.insert(out.end(), plain.begin(), plain.end());
  AesCfb cfb(primary.cmd_key, LegacyHeaderIv(timestamp), true);
  cfb.Apply(out.data() + auth.size(), plain.size());
  return out;
}

ResponseKeys MakeResponseKeys(const RequestHeader& h, bool aead) {
  ResponseKeys keys;
  if (aead) {
    // Both ends know the request's key and IV, so the reply needs no keys of its own on the wire.
    // The AEAD form keeps the first 16 bytes of each SHA-256; MD5 already has that size.
    const std::array<uint8_t, 32> k = Sha256(h.body_key), iv = Sha256(h.body_iv);
    std::memcpy(keys.key.data(), k.data(), 16);
    std::memcpy(keys.iv.data(), iv.data(), 16);
  } else {
    keys.key = Md5(h.body_key);
    keys.iv = Md5(h.body_iv);
  }
  return keys;
}

std::vector<uint8_t> SealAeadResponse(const ResponseKeys& keys, uint8_t response_auth) {
  // The last zero is the length of the extra data after these four bytes, the field the parsers
  // read as plain[3] and head[3].
  const uint8_t plain[4] = {response_auth, 0, 0, 0};
  std::vector<uint8_t> out(kSealedLengthSize + sizeof plain + kTagSize);
  const uint8_t length[2] = {0, sizeof plain};
  auto length_aead = Gcm(Kdf16(keys.key, {kResponseLengthKey}));
  (*length_aead)->Seal(out.data(), Nonce12(keys.iv, {kResponseLengthIv}), length);
  auto aead = Gcm(Kdf16(keys.key, {kResponseKey}));
  (*aead)->Seal(out.data() + kSealedLengthSize, Nonce12(keys.iv, {kResponseIv}), plain);
  return out;
}

std::optional<ResponseParse> ParseAeadResponse(const ResponseKeys& keys, uint8_t response_auth,
                                               std::span<const uint8_t> in) {
  if (in.size() < kSealedLengthSize) return std::nullopt;
  uint8_t length[2];
  auto length_aead = Gcm(Kdf16(keys.key, {kResponseLengthKey}));
  if (Error err =
          (*length_aead)
              ->Open(length, Nonce12(keys.iv, {kResponseLengthIv}), in.first(kSealedLengthSize)))
    return ResponseParse{0, err};
  const size_t size = size_t{length[0]} << 8 | length[1];
  // Nothing is remembered between calls: on a short input the caller keeps all bytes from the
  // first one on, and the next call opens the length again.
  if (in.size() < kSealedLengthSize + size + kTagSize) return std::nullopt;
  std::vector<uint8_t> plain(size);
  auto aead = Gcm(Kdf16(keys.key, {kResponseKey}));
  if (Error err = (*aead)->Open(plain.data(), Nonce12(keys.iv, {kResponseIv}),
                                in.subspan(kSealedLengthSize, size + kTagSize)))
    return ResponseParse{0, err};
  // The size is tested first, so that bytes 0 and 3 exist when the other conditions read them.
  if (plain.size() < 4 || plain[0] != response_auth || plain.size() != 4 + size_t{plain[3]})
    return ResponseParse{0, kErrResponse};
  return ResponseParse{kSealedLengthSize + size + kTagSize, {}};
}

std::optional<ResponseParse> ParseLegacyResponse(AesCfb& cfb, uint8_t response_auth,
                                                 std::span<const uint8_t> in) {
  if (in.size() < 4) return std::nullopt;
  // The length is in the fourth encrypted byte, so a copy of the stream decrypts the start. If the
  // header is incomplete, `cfb` has not moved and the call can be repeated.
  AesCfb probe(cfb);
  uint8_t head[4];
  std::memcpy(head, in.data(), 4);
  probe.Apply(head, 4);
  const size_t total = 4 + size_t{head[3]};
  if (in.size() < total) return std::nullopt;
  std::vector<uint8_t> all(in.begin(), in.begin() + static_cast<long>(total));
  // Now the real stream advances by exactly the header, 9 bytes if head[3] is 5, which leaves it
  // where an aes-128-cfb body continues. After a mismatch it has moved too, so the call cannot be
  // repeated with the same `cfb`.
  cfb.Apply(all.data(), all.size());
  if (all[0] != response_auth) return ResponseParse{0, kErrResponse};
  return ResponseParse{total, {}};
}

}  // namespace tarsel::transport::vmess::protocol
