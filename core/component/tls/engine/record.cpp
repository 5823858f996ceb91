/*
 * Finds the bounds of TLS records in received bytes, and seals and opens records for one direction
 * of a connection. A caller asks RecordSize how many bytes make up the next record and passes
 * exactly those to Open; for sending, SealRecords cuts data into fragments and has Seal append
 * each one. Until keys are installed, records pass through as plaintext; after that Seal and Open
 * choose the TLS 1.3, TLS 1.2 AEAD or CBC path. All protected paths share sequence_, which goes
 * into the nonce, the authenticated data or both, so records must be opened in the order they were
 * sealed.
 */
#include "component/tls/engine/record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "component/tls/handshake/key_schedule.h"

namespace tarsel::component::tls::engine {

const Error kBadRecordMac = Error::New("tls: bad record MAC");
const Error kRecordOverflow = Error::New("tls: oversized record received");

// Judges a record by its five header bytes and then waits for the body. A header ending in 00 10
// announces 16 bytes, so the result stays nullopt until 21 bytes are there.
Result<std::optional<size_t>> RecordSize(std::span<const uint8_t> data) {
  if (data.size() < kRecordHeader) return std::optional<size_t>();
  // Anything but a TLS record here (an HTTP answer, say) is not worth waiting for.
  if (data[1] != 3) return Error::New("tls: first record does not look like a TLS handshake");
  const size_t length = static_cast<size_t>(data[3]) << 8 | data[4];
  // Tested before completeness, so an excessive length is refused from the header alone and no
  // caller buffers up to 65535 bytes for it.
  if (length > kMaxCiphertext) return kRecordOverflow;
  if (data.size() < kRecordHeader + length) return std::optional<size_t>();
  return std::optional<size_t>(kRecordHeader + length);
}

// The sequence restarts with the new key, so both ends must switch keys at the same record.
void RecordProtection::Install(const handshake::CipherSuite& suite,
                               std::span<const uint8_t> secret) {
  auto keys = handshake::DeriveTrafficKeys(suite, secret);
  aead_ = std::move(keys.aead);
  iv_ = std::move(keys.iv);
  sequence_ = 0;
}

// XORs the big-endian sequence number into the last eight bytes of the IV. For sequence 258
// (0x0102), nonce[11] is changed by 0x02 and nonce[10] by 0x01, while the first four bytes stay
// those of the IV.
RecordProtection::Nonce12 RecordProtection::Nonce() const {
  Nonce12 nonce{};
  std::copy_n(iv_.begin(), std::min(iv_.size(), nonce.size()), nonce.begin());
  for (int i = 0; i < 8; ++i)
    nonce[nonce.size() - 1 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
  return nonce;
}

// Appends to `out` and keeps what it already holds. `fragment` must not point into `out`, because
// growing the vector can move its storage.
void RecordProtection::Seal(uint8_t type, uint16_t version, std::span<const uint8_t> fragment,
                            Bytes& out) {
  if (tls12_) {
    if (cbc_) return SealCbc(type, version, fragment, out);
    return Seal12(type, version, fragment, out);
  }
  const size_t start = out.size();
  out.push_back(Active() ? content::kApplicationData : type);
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  // The length counts the inner type byte and the tag: "hello" with a 16-byte tag gives 5 + 1 + 16
  // = 22. It has to be final here, since the header is authenticated as it stands.
  const size_t body = Active() ? fragment.size() + 1 + aead_->Overhead() : fragment.size();
  out.push_back(static_cast<uint8_t>(body >> 8));
  out.push_back(static_cast<uint8_t>(body));
  out.insert(out.end(), fragment.begin(), fragment.end());
  if (!Active()) return;
  // The inner plaintext ends with the real type; no padding is added.
  out.push_back(type);
  // Room for the tag is made before `text` is taken; a later resize could leave that pointer
  // dangling.
  out.resize(out.size() + aead_->Overhead());
  uint8_t* text = out.data() + start + kRecordHeader;
  std::array<uint8_t, kRecordHeader> header;
  std::copy_n(out.begin() + static_cast<ptrdiff_t>(start), kRecordHeader, header.begin());
  aead_->Seal(text, Nonce(), std::span<const uint8_t>(text, fragment.size() + 1), header);
  // Moves on after each record because a nonce must not be used twice under one key.
  ++sequence_;
}

void RecordProtection::SealRecords(uint8_t type, uint16_t version, std::span<const uint8_t> data,
                                   Bytes& out) {
  // Rounds up, so 16385 bytes count as two records; the max covers empty data, for which the
  // division gives 0 but the loop below still runs once.
  const size_t records = std::max<size_t>(1, (data.size() + kMaxPlaintext - 1) / kMaxPlaintext);
  // What a record adds to its fragment is at most the most a protected body may add.
  out.reserve(out.size() + data.size() +
              records * (kRecordHeader + kMaxCiphertext - kMaxPlaintext));
  do {
    const size_t n = std::min(data.size(), kMaxPlaintext);
    Seal(type, version, data.first(n), out);
    data = data.subspan(n);
  } while (!data.empty());
}

// `record` must hold at least the header. The fragment returned is a view into `record` or `out`,
// so it lasts only as long as that buffer does. A record passed through as plaintext leaves the
// sequence untouched.
Result<RecordProtection::Opened> RecordProtection::Open(std::span<uint8_t> record, uint8_t* out) {
  std::span<uint8_t> body = record.subspan(kRecordHeader);
  // Unprotected change_cipher_spec records may still arrive during the handshake.
  if (!Active() || record[0] == content::kChangeCipherSpec) {
    if (out == nullptr) return Opened{record[0], body};
    std::copy(body.begin(), body.end(), out);
    return Opened{record[0], std::span<const uint8_t>(out, body.size())};
  }
  // Branches off before the outer type is checked, since a TLS 1.2 record shows its real type in
  // the header, such as 22 for a protected handshake message.
  if (tls12_) return cbc_ ? OpenCbc(record, out) : Open12(record, out);
  if (record[0] != content::kApplicationData)
    return Error::New("tls: unprotected record after the keys changed");
  // A valid body holds at least the type byte and the tag. This also keeps the subtraction below
  // from wrapping around.
  if (body.size() < aead_->Overhead() + 1) return kBadRecordMac;
  const std::span<uint8_t> text(out != nullptr ? out : body.data(),
                                body.size() - aead_->Overhead());
  // A failed opening returns before the sequence moves, so the reader still expects the same
  // record number.
  if (aead_->Open(text.data(), Nonce(), body, record.first(kRecordHeader))) return kBadRecordMac;
  ++sequence_;
  // With decrypted text 68 69 17 00 00, n falls from 5 to 3: the type is 0x17 (23) and the
  // fragment is the two bytes before it.
  size_t n = text.size();
  // Strip the zero padding; the last non-zero byte is the real type.
  while (n > 0 && text[n - 1] == 0)
    --n;
  if (n == 0) return Error::New("tls: record without a content type");
  if (n - 1 > kMaxPlaintext) return kRecordOverflow;
  return Opened{text[n - 1], text.first(n - 1)};
}

// For CBC, aead_ stays null and cbc_ alone makes Active() true. A cipher that is neither CBC nor
// GCM is taken to be ChaCha20-Poly1305, which uses the implicit nonce from Nonce().
void RecordProtection::Install12(const handshake::Keys12& keys) {
  tls12_ = true;
  sequence_ = 0;
  if (keys.suite->cipher == handshake::BulkCipher::kAesCbc) {
    cbc_ = true;
    cbc_key_ = keys.key;
    mac_key_ = keys.mac_key;
    mac_ = keys.suite->mac();
    return;
  }
  explicit_nonce_ = keys.suite->cipher == handshake::BulkCipher::kAesGcm;
  aead_ = explicit_nonce_ ? std::move(common::crypto::NewAesGcm(keys.key).value())
                          : std::move(common::crypto::NewChacha20Poly1305(keys.key).value());
  iv_ = keys.iv;
}

// Builds 13 bytes. `length` is that of the plaintext fragment, not the one in the record header,
// which also counts nonce, tag, MAC or padding.
Bytes RecordProtection::Additional12(uint8_t type, uint16_t version, size_t length) const {
  Bytes ad;
  for (int i = 7; i >= 0; --i)
    ad.push_back(static_cast<uint8_t>(sequence_ >> (8 * i)));
  ad.push_back(type);
  ad.push_back(static_cast<uint8_t>(version >> 8));
  ad.push_back(static_cast<uint8_t>(version));
  ad.push_back(static_cast<uint8_t>(length >> 8));
  ad.push_back(static_cast<uint8_t>(length));
  return ad;
}

namespace {

// AES-GCM in TLS 1.2: the 4-byte salt from the key block and an 8-byte explicit part sent in
// the record (the sequence number, which never repeats).
std::array<uint8_t, 12> GcmNonce(const Bytes& salt, std::span<const uint8_t> explicit_part) {
  std::array<uint8_t, 12> nonce{};
  // The copies have fixed counts, so the salt needs at least 4 bytes and the explicit part 8;
  // Open12 checks the body size before it calls this.
  std::copy_n(salt.begin(), 4, nonce.begin());
  std::copy_n(explicit_part.begin(), 8, nonce.begin() + 4);
  return nonce;
}

void PutHeader(Bytes& out, uint8_t type, uint16_t version, size_t length) {
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

constexpr size_t kExplicitNonce = 8;
constexpr size_t kBlock = 16;

}  // namespace

// Writes header, explicit nonce (GCM only), ciphertext and tag. Five bytes under GCM give a header
// length of 8 + 5 + 16 = 29, while the additional data still says 5.
void RecordProtection::Seal12(uint8_t type, uint16_t version, std::span<const uint8_t> fragment,
                              Bytes& out) {
  const size_t extra = explicit_nonce_ ? kExplicitNonce : 0;
  PutHeader(out, type, version, extra + fragment.size() + aead_->Overhead());
  const Bytes ad = Additional12(type, version, fragment.size());
  Nonce12 nonce;
  if (explicit_nonce_) {
    // The first eight bytes of the additional data are the sequence number, so they serve as the
    // explicit nonce too.
    out.insert(out.end(), ad.begin(), ad.begin() + kExplicitNonce);
    nonce = GcmNonce(iv_, std::span<const uint8_t>(ad).first(kExplicitNonce));
  } else {
    nonce = Nonce();
  }
  const size_t at = out.size();
  out.insert(out.end(), fragment.begin(), fragment.end());
  out.resize(out.size() + aead_->Overhead());
  aead_->Seal(out.data() + at, nonce, std::span<const uint8_t>(out.data() + at, fragment.size()),
              ad);
  ++sequence_;
}

Result<RecordProtection::Opened> RecordProtection::Open12(std::span<uint8_t> record, uint8_t* out) {
  std::span<uint8_t> body = record.subspan(kRecordHeader);
  const size_t extra = explicit_nonce_ ? kExplicitNonce : 0;
  // Guards both the subtraction that follows and the reading of the explicit nonce from the body.
  if (body.size() < extra + aead_->Overhead()) return kBadRecordMac;
  const size_t length = body.size() - extra - aead_->Overhead();
  if (length > kMaxPlaintext) return kRecordOverflow;
  const uint16_t version = static_cast<uint16_t>(record[1] << 8 | record[2]);
  const Bytes ad = Additional12(record[0], version, length);
  // The GCM nonce comes from the record, but `ad` carries the reader's own sequence number, so a
  // replayed or reordered record still fails to authenticate.
  const Nonce12 nonce = explicit_nonce_ ? GcmNonce(iv_, body.first(kExplicitNonce)) : Nonce();
  std::span<uint8_t> sealed = body.subspan(extra);
  uint8_t* text = out != nullptr ? out : sealed.data();
  if (aead_->Open(text, nonce, sealed, ad)) return kBadRecordMac;
  ++sequence_;
  return Opened{record[0], std::span<const uint8_t>(text, length)};
}

void RecordProtection::SealCbc(uint8_t type, uint16_t version, std::span<const uint8_t> fragment,
                               Bytes& out) {
  const size_t mac_len = static_cast<size_t>(EVP_MD_get_size(mac_));
  Bytes plain(fragment.begin(), fragment.end());
  Bytes mac_input = Additional12(type, version, fragment.size());
  mac_input.insert(mac_input.end(), fragment.begin(), fragment.end());
  const Bytes mac = handshake::Hmac(mac_, mac_key_, mac_input);
  plain.insert(plain.end(), mac.begin(), mac.begin() + static_cast<ptrdiff_t>(mac_len));
  // Fills up to a block boundary with pad + 1 bytes of value pad, so at least one byte is added.
  // "hello" with a 20-byte MAC makes 25 bytes; pad is 15 - 9 = 6, and seven bytes of 6 bring it to
  // 32.
  const uint8_t pad = static_cast<uint8_t>(kBlock - 1 - plain.size() % kBlock);
  plain.insert(plain.end(), pad + 1u, pad);
  Bytes iv(kBlock);
  RAND_bytes(iv.data(), static_cast<int>(iv.size()));
  PutHeader(out, type, version, kBlock + plain.size());
  // The IV travels in the clear ahead of the ciphertext, where OpenCbc picks it up.
  out.insert(out.end(), iv.begin(), iv.end());
  const size_t at = out.size();
  out.resize(at + plain.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, cbc_key_.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                     cbc_key_.data(), iv.data());
  // The TLS padding is already in `plain`; OpenSSL's own would add another block that the header
  // length does not count.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data() + at, &n, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  ++sequence_;
}

Result<RecordProtection::Opened> RecordProtection::OpenCbc(std::span<uint8_t> record,
                                                           uint8_t* out) {
  std::span<uint8_t> body = record.subspan(kRecordHeader);
  const size_t mac_len = static_cast<size_t>(EVP_MD_get_size(mac_));
  // The smallest body is the IV plus the MAC and one padding byte, rounded up to whole blocks: 16
  // + 32 = 48 bytes for a 20-byte MAC. So `total` is at least mac_len + 1, and the length computed
  // below cannot wrap around.
  if (body.size() < kBlock + ((mac_len + 1 + kBlock - 1) / kBlock) * kBlock ||
      body.size() % kBlock != 0)
    return kBadRecordMac;
  const std::span<const uint8_t> sealed = body.subspan(kBlock);
  const std::span<uint8_t> text(out != nullptr ? out : body.data() + kBlock, sealed.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_DecryptInit_ex(ctx, cbc_key_.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                     cbc_key_.data(), body.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, text.data(), &n, sealed.data(), static_cast<int>(sealed.size()));
  EVP_CIPHER_CTX_free(ctx);
  // Padding and MAC are checked without branching on the padding's bytes, and both faults give
  // the same error. The MAC's running time still depends on the length the padding gives.
  const size_t total = text.size();
  const size_t pad = text[total - 1];
  unsigned bad = pad + 1 + mac_len > total ? 1u : 0u;
  // The padding takes at most 256 bytes, its length byte included. The loop visits that many
  // whatever `pad` says, and in_pad masks out those that lie before the padding.
  const size_t check = std::min<size_t>(256, total);
  for (size_t i = 1; i <= check; ++i) {
    const unsigned in_pad = i <= pad + 1 ? 1u : 0u;
    bad |= in_pad & (text[total - i] != pad ? 1u : 0u);
  }
  // With bad padding the length is taken as if pad were 0, so a MAC is still computed within
  // bounds. In the good case, 32 bytes ending in 6 with a 20-byte MAC leave 32 - 6 - 1 - 20 = 5.
  const size_t length = bad ? total - mac_len - 1 : total - pad - 1 - mac_len;
  const uint16_t version = static_cast<uint16_t>(record[1] << 8 | record[2]);
  Bytes mac_input = Additional12(record[0], version, length);
  mac_input.insert(mac_input.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(length));
  const Bytes mac = handshake::Hmac(mac_, mac_key_, mac_input);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, and its outcome is merged into
  // `bad` so that one test decides for padding and MAC together.
  bad |= CRYPTO_memcmp(mac.data(), text.data() + length, mac_len) != 0 ? 1u : 0u;
  if (bad) return kBadRecordMac;
  if (length > kMaxPlaintext) return kRecordOverflow;
  ++sequence_;
  return Opened{record[0], text.first(length)};
}

}  // namespace tarsel::component::tls::engine
