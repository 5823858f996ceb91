/*
 * Authenticates control packets, and for tls-crypt also encrypts them, with keys cut from a
 * 256-byte static key. Each New picks separate send and receive slices by direction, so a packet
 * is accepted only when the receiver's receive slice equals the sender's send slice. Wrap puts the
 * tag, packet id and time between header and body; Unwrap returns the contents only once the tag
 * matches. Packet id and time are passed through to the caller, with no replay check here. The v2
 * variant reuses tls-crypt in the client direction and stores the wrapped key, which is read from
 * a PEM block.
 */
#include "transport/openvpn/control_protection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <string>

#include "transport/openvpn/normalize.h"
#include "transport/openvpn/wire.h"

namespace tarsel::transport::openvpn {

namespace {

// Does no bounds check: off + n must not exceed the size of b. Callers check the static key or
// packet length first.
std::vector<uint8_t> Copy(Bytes b, size_t off, size_t n) {
  return {b.begin() + static_cast<ptrdiff_t>(off), b.begin() + static_cast<ptrdiff_t>(off + n)};
}

// Both protections wrap a packet behind its 9-byte control header (opcode, session id).
Error CheckControlHeader(std::string_view protection, Bytes header) {
  if (header.size() == kControlHeaderSize) return {};
  return Errorf("invalid %s header length %d, expected %d", protection, header.size(),
                kControlHeaderSize);
}

}  // namespace

// Counter mode XORs the input with a key stream, so this one function both encrypts and decrypts.
// The caller must provide in.size() bytes at out.
Error AesCtr256(Bytes key, Bytes iv, Bytes in, uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int len = 0;
  // OpenSSL gets bare pointers for key and iv and would read 32 and 16 bytes whatever their real
  // size, so the sizes are checked before the init call. Empty input skips the update and still
  // counts as success.
  if (!ctx || key.size() != 32 || iv.size() != 16 ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1 ||
      (!in.empty() &&
       EVP_EncryptUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) != 1))
    return Error::New("crypto/aes: counter mode failed");
  return {};
}

Result<TLSAuth> TLSAuth::New(Bytes key, std::string_view key_direction, std::string_view auth) {
  if (key.size() != kStaticKeySize)
    return Errorf("invalid tls-auth static key length %d, expected %d", key.size(), kStaticKeySize);
  if (key_direction != "" && key_direction != "0" && key_direction != "1")
    return Errorf("invalid tls-auth key-direction %q, expected '0', '1', or ''", key_direction);
  auto digest = newDataChannelAuth(normalizeAuth(auth));
  if (!digest) return Errorf("tls-auth: %w", digest.error());
  TLSAuth a;
  a.digest_ = *digest;
  // The digest size sets both the HMAC key length and the tag length. With a 64-byte digest, the
  // slice at 192 ends exactly at the key's last byte.
  const size_t t = digest->size;
  // Directions "0" and "1" mirror each other: one sends with the slice at 64 and the other
  // receives with it. An empty direction uses the slice at 64 both ways, so two such peers
  // understand each other.
  if (key_direction == "1") {
    a.encrypt_hmac_key_ = Copy(key, 192, t);
    a.decrypt_hmac_key_ = Copy(key, 64, t);
  } else if (key_direction == "0") {
    a.encrypt_hmac_key_ = Copy(key, 64, t);
    a.decrypt_hmac_key_ = Copy(key, 192, t);
  } else {
    a.encrypt_hmac_key_ = Copy(key, 64, t);
    a.decrypt_hmac_key_ = a.encrypt_hmac_key_;
  }
  return a;
}

Result<std::vector<uint8_t>> TLSAuth::Wrap(Bytes header, uint32_t packet_id, uint32_t time,
                                           Bytes plain) const {
  if (Error err = CheckControlHeader("tls-auth", header)) return err;
  uint8_t id[8];
  PutU32(id, packet_id);
  PutU32(id + 4, time);
  const size_t t = digest_.size;
  std::vector<uint8_t> out(kControlHeaderSize + t + 8 + plain.size());
  std::copy(header.begin(), header.end(), out.begin());
  // The HMAC input order differs from the wire order. The tag covers id and time, header, body;
  // the wire has header, tag, id and time, body. Unwrap must use the same input order or no packet
  // would verify.
  HmacSum(digest_, encrypt_hmac_key_, {Bytes(id, 8), header, plain}, out.data() + 9);
  std::copy_n(id, 8, out.data() + 9 + t);
  // 17 + t is header, tag and the 8 bytes of id and time: for SHA1 the tag starts at 9, the id at
  // 29 and the body at 37.
  std::copy(plain.begin(), plain.end(), out.begin() + static_cast<ptrdiff_t>(17 + t));
  return out;
}

Result<ControlCryptor::Unwrapped> TLSAuth::Unwrap(Bytes packet) const {
  const size_t t = digest_.size;
  // 9 header bytes, t tag bytes, 8 for id and time, and at least one body byte.
  if (packet.size() < t + 18) return Error::New("tls-auth packet too short");
  Bytes header = packet.subspan(0, 9);
  Bytes tag = packet.subspan(9, t);
  Bytes id = packet.subspan(9 + t, 8);
  Bytes plain = packet.subspan(17 + t);
  uint8_t want[EVP_MAX_MD_SIZE];
  HmacSum(digest_, decrypt_hmac_key_, {id, header, plain}, want);
  // The comparison's duration does not depend on where the first difference is, so timing does not
  // tell a sender how much of a guessed tag was right.
  if (!ConstantTimeEqual(tag, Bytes(want, t))) return Error::New("tls-auth authentication failed");
  return Unwrapped{{header.begin(), header.end()},
                   ReadU32(id.data()),
                   ReadU32(id.data() + 4),
                   {plain.begin(), plain.end()}};
}

Result<TLSCrypt> TLSCrypt::New(Bytes key, bool client) {
  if (key.size() != kStaticKeySize)
    return Errorf("invalid tls-crypt static key length %d, expected %d", key.size(),
                  kStaticKeySize);
  TLSCrypt c;
  // Each direction owns half of the key, with the cipher key at its start and the HMAC key 64
  // bytes in. A client sends with bytes 128-159 and 192-223 and receives with 0-31 and 64-95; a
  // server does the reverse.
  const size_t send = client ? 128 : 0;
  const size_t recv = client ? 0 : 128;
  c.encrypt_cipher_key_ = Copy(key, send, 32);
  c.encrypt_hmac_key_ = Copy(key, send + 64, 32);
  c.decrypt_cipher_key_ = Copy(key, recv, 32);
  c.decrypt_hmac_key_ = Copy(key, recv + 64, 32);
  return c;
}

Result<std::vector<uint8_t>> TLSCrypt::Wrap(Bytes header, uint32_t packet_id, uint32_t time,
                                            Bytes plain) const {
  if (Error err = CheckControlHeader("tls-crypt", header)) return err;
  std::vector<uint8_t> out(kTLSCryptOverhead + plain.size());
  std::copy(header.begin(), header.end(), out.begin());
  PutU32(out.data() + 9, packet_id);
  PutU32(out.data() + 13, time);
  static const Digest kSha256{EVP_sha256(), 32};
  uint8_t* tag = out.data() + 17;
  // Order matters here: the tag covers the first 17 bytes and the unencrypted body, so those must
  // be in place, and its first 16 bytes then serve as the IV for the encryption below.
  HmacSum(kSha256, encrypt_hmac_key_, {Bytes(out.data(), 17), plain}, tag);
  if (Error err = AesCtr256(encrypt_cipher_key_, Bytes(tag, 16), plain, out.data() + 49))
    return err;
  return out;
}

Result<ControlCryptor::Unwrapped> TLSCrypt::Unwrap(Bytes packet) const {
  // Unlike tls-auth, an empty body is accepted: 49 bytes is header, id, time and tag alone.
  if (packet.size() <= 48) return Error::New("tls-crypt packet too short");
  Bytes tag = packet.subspan(17, 32);
  Bytes cipher = packet.subspan(49);
  std::vector<uint8_t> plain(cipher.size());
  // The tag covers the plain text, so decryption has to come before the check. Until the tag
  // matches, plain is unverified and must not leave this function.
  if (Error err = AesCtr256(decrypt_cipher_key_, tag.subspan(0, 16), cipher, plain.data()))
    return err;
  static const Digest kSha256{EVP_sha256(), 32};
  uint8_t want[32];
  HmacSum(kSha256, decrypt_hmac_key_, {packet.subspan(0, 17), plain}, want);
  if (!ConstantTimeEqual(tag, Bytes(want, 32)))
    return Error::New("tls-crypt authentication failed");
  return Unwrapped{Copy(packet, 0, 9), ReadU32(packet.data() + 9), ReadU32(packet.data() + 13),
                   std::move(plain)};
}

Result<TLSCryptV2> TLSCryptV2::New(Bytes client_key, Bytes wrapped_key) {
  // Checked here as well as in TLSCrypt::New so that the error names tls-crypt-v2.
  if (client_key.size() != kStaticKeySize)
    return Errorf("invalid tls-crypt-v2 key material length %d, expected %d", client_key.size(),
                  kStaticKeySize);
  if (wrapped_key.empty()) return Error::New("missing wrapped tls-crypt-v2 client key");
  auto base = TLSCrypt::New(client_key, true);
  if (!base) return base.error();
  TLSCryptV2 v2(std::move(*base));
  // Kept as opaque bytes. The inherited Wrap does not append them; a caller gets them through
  // WrappedClientKey.
  v2.wrapped_client_key_.assign(wrapped_key.begin(), wrapped_key.end());
  return v2;
}

Result<TLSCryptV2ClientKey> DecodeTLSCryptV2ClientKey(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  // These start as null so that the frees below can run whether or not a block was read.
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const bool read = bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1;
  ERR_clear_error();  // a text without a block leaves a "no start line" entry behind
  // The label and the data are copied out before OpenSSL's buffers are freed.
  const std::string type = read ? name : "";
  std::vector<uint8_t> block;
  if (read) block.assign(data, data + len);
  OPENSSL_free(name);
  OPENSSL_free(header);
  // The block holds key material, so its buffer is wiped as it is freed.
  OPENSSL_clear_free(data, read ? static_cast<size_t>(len) : 0);
  if (!read || type != "OpenVPN tls-crypt-v2 client key")
    return Error::New("invalid tls-crypt-v2 client PEM");
  // The first 256 bytes are the client key and the rest is the wrapped key, which needs at least
  // one byte. A 259-byte block splits into 256 and 3.
  if (block.size() <= kStaticKeySize)
    return Error::New("tls-crypt-v2 client PEM missing wrapped key");
  TLSCryptV2ClientKey out;
  out.client_key.assign(block.begin(), block.begin() + kStaticKeySize);
  out.wrapped_key.assign(block.begin() + kStaticKeySize, block.end());
  // Wipes the working copy; the returned vectors still hold the keys.
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

}  // namespace tarsel::transport::openvpn
