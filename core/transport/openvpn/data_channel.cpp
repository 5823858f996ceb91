/*
 * Turns payloads into framed, encrypted data packets and back for one negotiated key.
 * DataChannel::New builds the packet header and settles the mode once; Encrypt and Decrypt then
 * branch on whether the AEAD objects are set. Sending takes a fresh packet id first, since the id
 * goes into the AEAD nonce or the CBC plaintext. Receiving authenticates first and consults the
 * replay window last, so a forged packet cannot use up an id. The counter and window share mu_,
 * while cipher objects and the random buffer have locks of their own.
 */
#include "transport/openvpn/data_channel.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "transport/openvpn/opcode.h"
#include "transport/openvpn/wire.h"

namespace tarsel::transport::openvpn {

namespace {

constexpr size_t kAeadTag = 16;
constexpr size_t kBlock = 16;
constexpr size_t kRandBufSize = 32768;

// The key length alone picks the AES variant. Null means no variant fits, which New reports as a
// key size error.
const EVP_CIPHER* CbcCipher(size_t key_len) {
  switch (key_len) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
  }
  return nullptr;
}

// The number in the name is not compared with the key: "AES-CBC" with a 16-byte key and
// "AES-128-CBC" end up with the same cipher.
bool IsCBCName(std::string_view c) {
  return c == "AES-CBC" || c == "AES-128-CBC" || c == "AES-192-CBC" || c == "AES-256-CBC";
}

// Only ChaCha20 is told apart by name. For the GCM names just the key is passed on, so callers
// must have checked the name with isDataChannelAEAD.
Result<common::crypto::AeadPtr> NewAead(std::string_view cipher, Bytes key) {
  if (cipher == "CHACHA20-POLY1305") {
    if (key.size() != 32) return Error::New("chacha20poly1305: bad key length");
    return common::crypto::NewChacha20Poly1305(key);
  }
  return common::crypto::NewAesGcm(key);
}

// AES in CBC mode without padding over whole blocks, in place.
bool Cbc(const EVP_CIPHER* cipher, Bytes key, const uint8_t* iv, uint8_t* data, size_t n,
         bool encrypt) {
  // Padding is switched off because callers add and strip it themselves. With it on, decryption
  // would hold back the last block until a final call; with it off and n a multiple of 16, the
  // single update yields all the output.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok = ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, data, &len, data, static_cast<int>(n)) == 1;
  // Freeing a null context is a no-op in OpenSSL, so the failed allocation needs no branch of its
  // own.
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// XORs the big-endian id into the first four bytes. New leaves those bytes of the implicit IV
// zero, so id 1 gives 00 00 00 01 followed by the eight key-derived bytes. Uniqueness under one
// key therefore rests wholly on the id not repeating.
void Nonce(const uint8_t implicit[12], uint32_t id, uint8_t out[12]) {
  std::memcpy(out, implicit, 12);
  uint8_t b[4];
  PutU32(b, id);
  for (int i = 0; i < 4; ++i)
    out[i] ^= b[i];
}

}  // namespace

bool isDataChannelAEAD(std::string_view c) {
  return c == "AES-128-GCM" || c == "AES-192-GCM" || c == "AES-256-GCM" || c == "CHACHA20-POLY1305";
}

// One shared instance, so callers can recognise this condition by identity with Is() instead of
// comparing text.
const Error& ErrRekeyThreshold() {
  static const Error e = Error::New("openvpn data packet id reached rekey threshold");
  return e;
}

DataChannel::~DataChannel() {
  OPENSSL_cleanse(send_cipher_key_.data(), send_cipher_key_.size());
  OPENSSL_cleanse(recv_cipher_key_.data(), recv_cipher_key_.size());
}

Result<std::unique_ptr<DataChannel>> DataChannel::New(const KeyMaterial* m, std::string_view cipher,
                                                      std::string_view auth, uint32_t peer_id,
                                                      uint8_t key_id) {
  // Checks run in a fixed order, and a failure returns before a channel is handed out, so a caller
  // never holds a half-configured one.
  if (m == nullptr) return Error::New("nil openvpn key material");
  std::unique_ptr<DataChannel> c(new DataChannel());
  c->key_id_ = key_id & 7;
  c->peer_id_ = peer_id;
  if (peer_id == kNoPeerID) {
    c->header_ = {opcodeKeyID(Opcode::kDataV1, c->key_id_)};
  } else {
    // Opcode and key id share the first byte; the peer id follows as its low 24 bits, highest byte
    // first.
    c->header_ = {opcodeKeyID(Opcode::kDataV2, c->key_id_), uint8_t(peer_id >> 16),
                  uint8_t(peer_id >> 8), uint8_t(peer_id)};
  }
  // In this mode auth is ignored: the HMAC keys serve only as a source of implicit IV bytes, eight
  // from each direction.
  if (isDataChannelAEAD(cipher)) {
    auto send = NewAead(cipher, m->SendCipherKey);
    if (!send) return Errorf("create send cipher: %w", send.error());
    auto recv = NewAead(cipher, m->RecvCipherKey);
    if (!recv) return Errorf("create recv cipher: %w", recv.error());
    if (m->SendHMACKey.size() < 8 || m->RecvHMACKey.size() < 8)
      return Error::New("openvpn implicit IV keys are too short");
    c->send_aead_ = std::move(*send);
    c->recv_aead_ = std::move(*recv);
    std::memcpy(c->send_implicit_iv_ + 4, m->SendHMACKey.data(), 8);
    std::memcpy(c->recv_implicit_iv_ + 4, m->RecvHMACKey.data(), 8);
    return c;
  }
  if (!IsCBCName(cipher))
    return Errorf("create send cipher: %w", Errorf("unsupported openvpn cipher %q", cipher));
  c->cbc_ = CbcCipher(m->SendCipherKey.size());
  if (c->cbc_ == nullptr)
    return Errorf("create send cipher: %w",
                  common::crypto::AesKeySizeError(m->SendCipherKey.size()));
  // Both directions share cbc_, so the receive key must have the length the cipher was chosen for.
  if (m->RecvCipherKey.size() != m->SendCipherKey.size())
    return Errorf("create recv cipher: %w",
                  common::crypto::AesKeySizeError(m->RecvCipherKey.size()));
  auto digest = newDataChannelAuth(auth);
  if (!digest) return digest.error();
  if (m->SendHMACKey.size() < digest->size || m->RecvHMACKey.size() < digest->size)
    return Error::New("openvpn HMAC keys are too short");
  c->send_cipher_key_ = m->SendCipherKey;
  c->recv_cipher_key_ = m->RecvCipherKey;
  c->auth_ = *digest;
  // Longer HMAC keys are accepted, but just the first digest->size bytes are used, so both peers
  // must cut at the same place.
  c->send_mac_pool_ =
      std::make_unique<HmacPool>(*digest, Bytes(m->SendHMACKey.data(), digest->size));
  c->recv_mac_pool_ =
      std::make_unique<HmacPool>(*digest, Bytes(m->RecvHMACKey.data(), digest->size));
  return c;
}

// Decrypt does not set this flag; the owner of the channel decides what counts as evidence.
void DataChannel::MarkPeerActive() {
  std::lock_guard lock(mu_);
  recv_evidence_ = true;
}

bool DataChannel::PeerActive() {
  std::lock_guard lock(mu_);
  return recv_evidence_;
}

// Ids start at 1, and kRekeyThreshold itself is the last one issued. On failure the counter stays
// put, so later calls keep failing rather than wrapping round to ids already used.
Result<uint32_t> DataChannel::nextPacketID() {
  std::lock_guard lock(mu_);
  if (send_packet_id_ >= kRekeyThreshold) return ErrRekeyThreshold();
  return ++send_packet_id_;
}

// Bit d of recv_window_ means that id recv_highest_ - d has been accepted. Call this only after
// authentication, because it records the id as well as checking it.
Error DataChannel::acceptPacketID(uint32_t id) {
  std::lock_guard lock(mu_);
  if (!recv_seen_) {
    recv_highest_ = id;
    recv_window_ = 1;
    recv_seen_ = true;
    return {};
  }
  if (id > recv_highest_) {
    const uint32_t d = id - recv_highest_;
    // Shifting a 64-bit value by 64 or more is undefined, so a large jump restarts the window with
    // just the new id. With 10 accepted, id 12 gives d = 2 and window 101 in binary.
    recv_window_ = d < 64 ? (recv_window_ << d) | 1 : 1;
    recv_highest_ = id;
    return {};
  }
  const uint32_t d = recv_highest_ - id;
  // Ids 64 or more behind no longer have a bit, so they are refused whether or not they were seen.
  // After 10 and 12, id 11 finds bit 1 clear and is accepted.
  if (d >= 64 || (recv_window_ >> d) & 1) return Errorf("openvpn replayed data packet id %d", id);
  recv_window_ |= uint64_t{1} << d;
  return {};
}

Result<std::vector<uint8_t>> DataChannel::Encrypt(Bytes payload) {
  auto id = nextPacketID();
  if (!id) return id.error();
  if (send_aead_) return encryptAEAD(*id, payload);
  return encryptCBC(*id, payload);
}

Result<std::vector<uint8_t>> DataChannel::encryptAEAD(uint32_t id, Bytes payload) {
  const size_t h = header_.size();
  const size_t packet = h + 4 + kAeadTag + payload.size();
  // The cipher writes the ciphertext where the wire wants it and its tag behind it, in 16
  // spare bytes; the tag then moves in front of the ciphertext and the spare bytes go.
  std::vector<uint8_t> out(packet + kAeadTag);
  std::memcpy(out.data(), header_.data(), h);
  PutU32(out.data() + h, id);
  uint8_t nonce[12];
  Nonce(send_implicit_iv_, id, nonce);
  uint8_t* ciphertext = out.data() + h + 4 + kAeadTag;
  {
    // Ids were handed out under mu_ before this lock, so concurrent senders may seal out of id
    // order; the receiver's window absorbs that.
    std::lock_guard lock(send_aead_mu_);
    send_aead_->Seal(ciphertext, nonce, payload, Bytes(out.data(), h + 4));
  }
  // With a 4-byte header and 100 payload bytes the ciphertext starts at 24 and the tag moves from
  // 124 to 8. The ranges cannot overlap, even for an empty payload.
  std::memcpy(out.data() + h + 4, ciphertext + payload.size(), kAeadTag);
  out.resize(packet);
  return out;
}

// Hands out consecutive slices, 2048 IVs of 16 bytes per refill, and no slice twice. A failed
// refill leaves the old buffer and offset alone, so the next call tries again.
Error DataChannel::fillCBCIV(uint8_t* iv, size_t n) {
  std::lock_guard lock(rand_mu_);
  if (rand_buf_.empty() || rand_offset_ + n > rand_buf_.size()) {
    std::vector<uint8_t> fresh(kRandBufSize);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
      return Error::New("openvpn: system random source failed");
    rand_buf_ = std::move(fresh);
    rand_offset_ = 0;
  }
  std::memcpy(iv, rand_buf_.data() + rand_offset_, n);
  rand_offset_ += n;
  return {};
}

Result<std::vector<uint8_t>> DataChannel::encryptCBC(uint32_t id, Bytes payload) {
  const size_t h = header_.size();
  const size_t t = auth_.size;
  // Ranges from 1 to 16, never 0, so the receiver always finds a padding length. A 100-byte
  // payload plus the 4-byte id leaves 8 over, hence 8 bytes of padding.
  const size_t pad = kBlock - (payload.size() + 4) % kBlock;
  const size_t plain = 4 + payload.size() + pad;
  std::vector<uint8_t> out(h + t + kBlock + plain);
  std::memcpy(out.data(), header_.data(), h);
  uint8_t* iv = out.data() + h + t;
  if (Error err = fillCBCIV(iv, kBlock)) return err;
  uint8_t* body = iv + kBlock;
  PutU32(body, id);
  if (!payload.empty()) std::memcpy(body + 4, payload.data(), payload.size());
  std::memset(body + 4 + payload.size(), static_cast<int>(pad), pad);
  if (!Cbc(cbc_, send_cipher_key_, iv, body, plain, true))
    return Error::New("crypto/aes: cbc encryption failed");
  // The HMAC must come after encryption: it covers the IV and the ciphertext, and is written
  // between the header and the IV.
  send_mac_pool_->Sum({Bytes(iv, kBlock + plain)}, out.data() + h);
  return out;
}

Result<size_t> dataPacketHeaderSize(Bytes packet) {
  if (packet.empty()) return Error::New("empty openvpn data packet");
  const auto op = static_cast<Opcode>(packet[0] >> 3);
  if (op == Opcode::kDataV1) return size_t{1};
  if (op == Opcode::kDataV2) {
    if (packet.size() < 4) return Error::New("openvpn P_DATA_V2 packet missing peer id");
    return size_t{4};
  }
  return Errorf("not an openvpn data packet: %s", String(op));
}

Result<std::vector<uint8_t>> DataChannel::Decrypt(std::span<uint8_t> packet) {
  auto h = dataPacketHeaderSize(packet);
  if (!h) return h.error();
  if (recv_aead_) return decryptAEAD(packet, *h);
  return decryptCBC(packet, *h);
}

Result<std::vector<uint8_t>> DataChannel::decryptAEAD(std::span<uint8_t> packet, size_t h) {
  // Asks for at least one ciphertext byte behind the tag.
  if (packet.size() < h + 4 + kAeadTag + 1) return Error::New("openvpn data packet too short");
  const uint32_t id = ReadU32(packet.data() + h);
  const uint8_t* tag = packet.data() + h + 4;
  const size_t n = packet.size() - h - 4 - kAeadTag;
  std::vector<uint8_t> sealed(n + kAeadTag);
  // The wire has the tag first, but Open expects it behind the ciphertext, so both parts are
  // copied in swapped order and opened in place; packet itself stays unchanged.
  std::memcpy(sealed.data(), tag + kAeadTag, n);
  std::memcpy(sealed.data() + n, tag, kAeadTag);
  uint8_t nonce[12];
  Nonce(recv_implicit_iv_, id, nonce);
  Error err;
  {
    std::lock_guard lock(recv_aead_mu_);
    err = recv_aead_->Open(sealed.data(), nonce, sealed, Bytes(packet.data(), h + 4));
  }
  if (err) return err;
  if (Error replay = acceptPacketID(id)) return replay;
  sealed.resize(n);
  return sealed;
}

// Returns the length left after removal, which is 0 when a whole block is padding. The caller cuts
// the data.
Result<size_t> pkcs7Unpad(Bytes data, size_t block) {
  if (data.empty() || data.size() % block != 0)
    return Error::New("invalid openvpn CBC padding length");
  const size_t n = data.back();
  if (n < 1 || n > block || n > data.size()) return Error::New("invalid openvpn CBC padding");
  for (size_t i = data.size() - n; i < data.size(); ++i)
    if (data[i] != n) return Error::New("invalid openvpn CBC padding");
  return data.size() - n;
}

Result<std::vector<uint8_t>> DataChannel::decryptCBC(std::span<uint8_t> packet, size_t h) {
  const size_t t = auth_.size;
  if (packet.size() < h + t + 2 * kBlock) return Error::New("openvpn CBC data packet too short");
  uint8_t want[EVP_MAX_MD_SIZE];
  // Authentication precedes decryption, so a packet with a wrong HMAC is rejected before its bytes
  // are changed or its padding is examined.
  recv_mac_pool_->Sum({Bytes(packet.data() + h + t, packet.size() - h - t)}, want);
  if (!ConstantTimeEqual(Bytes(packet.data() + h, t), Bytes(want, t)))
    return Error::New("openvpn CBC data packet HMAC authentication failed");
  uint8_t* iv = packet.data() + h + t;
  uint8_t* body = iv + kBlock;
  const size_t n = packet.size() - h - t - kBlock;
  if (n == 0 || n % kBlock != 0) return Error::New("invalid openvpn CBC ciphertext length");
  if (!Cbc(cbc_, recv_cipher_key_, iv, body, n, false))
    return Error::New("crypto/aes: cbc decryption failed");
  auto plain = pkcs7Unpad(Bytes(body, n), kBlock);
  if (!plain) return plain.error();
  // Valid padding can still leave too little: 13 padding bytes in a single block leave 3, less
  // than the id that is read next.
  if (*plain < 4) return Error::New("openvpn CBC plaintext missing packet id");
  if (Error replay = acceptPacketID(ReadU32(body))) return replay;
  return std::vector<uint8_t>(body + 4, body + *plain);
}

}  // namespace tarsel::transport::openvpn
