#include "component/tls/engine/record.h"

namespace tarsel::component::tls::engine {

const Error kBadRecordMac = Error::New("tls: bad record MAC");
const Error kRecordOverflow = Error::New("tls: oversized record received");

Result<std::optional<size_t>> RecordSize(std::span<const uint8_t> data) {
  if (data.size() < kRecordHeader) return std::optional<size_t>();
  // Anything but a TLS record here (an HTTP answer, say) is not worth waiting for.
  if (data[1] != 3) return Error::New("tls: first record does not look like a TLS handshake");
  const size_t length = static_cast<size_t>(data[3]) << 8 | data[4];
  if (length > kMaxCiphertext) return kRecordOverflow;
  if (data.size() < kRecordHeader + length) return std::optional<size_t>();
  return std::optional<size_t>(kRecordHeader + length);
}

void RecordProtection::Install(const handshake::CipherSuite& suite,
                               std::span<const uint8_t> secret) {
  auto keys = handshake::DeriveTrafficKeys(suite, secret);
  aead_ = std::move(keys.aead);
  iv_ = std::move(keys.iv);
  sequence_ = 0;
}

Bytes RecordProtection::Nonce() const {
  Bytes nonce = iv_;
  for (int i = 0; i < 8; ++i)
    nonce[nonce.size() - 1 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
  return nonce;
}

void RecordProtection::Seal(uint8_t type, uint16_t version, std::span<const uint8_t> fragment,
                            Bytes& out) {
  const size_t start = out.size();
  out.push_back(Active() ? content::kApplicationData : type);
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  const size_t body = Active() ? fragment.size() + 1 + aead_->Overhead() : fragment.size();
  out.push_back(static_cast<uint8_t>(body >> 8));
  out.push_back(static_cast<uint8_t>(body));
  out.insert(out.end(), fragment.begin(), fragment.end());
  if (!Active()) return;
  // The inner plaintext ends with the real type; no padding is added.
  out.push_back(type);
  out.resize(out.size() + aead_->Overhead());
  uint8_t* text = out.data() + start + kRecordHeader;
  const Bytes header(out.begin() + static_cast<ptrdiff_t>(start),
                     out.begin() + static_cast<ptrdiff_t>(start + kRecordHeader));
  aead_->Seal(text, Nonce(), std::span<const uint8_t>(text, fragment.size() + 1), header);
  ++sequence_;
}

Result<RecordProtection::Opened> RecordProtection::Open(std::span<uint8_t> record) {
  std::span<uint8_t> body = record.subspan(kRecordHeader);
  if (!Active()) return Opened{record[0], body};
  // Unprotected change_cipher_spec records may still arrive during the handshake.
  if (record[0] == content::kChangeCipherSpec) return Opened{record[0], body};
  if (record[0] != content::kApplicationData)
    return Error::New("tls: unprotected record after the keys changed");
  if (body.size() < aead_->Overhead() + 1) return kBadRecordMac;
  if (aead_->Open(body.data(), Nonce(), body, record.first(kRecordHeader))) return kBadRecordMac;
  ++sequence_;
  size_t n = body.size() - aead_->Overhead();
  // Strip the zero padding; the last non-zero byte is the real type.
  while (n > 0 && body[n - 1] == 0)
    --n;
  if (n == 0) return Error::New("tls: record without a content type");
  if (n - 1 > kMaxPlaintext) return kRecordOverflow;
  return Opened{body[n - 1], body.first(n - 1)};
}

}  // namespace tarsel::component::tls::engine
