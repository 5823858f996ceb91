#include "transport/tlsmirror/tls_record.h"

#include <algorithm>

#include "transport/tlsmirror/hidden_record.h"

namespace tarsel::transport::tlsmirror {

const Error kRecordTooLarge = Error::New("tlsmirror: tls record is too large");

namespace {

size_t FragmentLength(std::span<const uint8_t> header) {
  return (size_t{header[3]} << 8) | header[4];
}

}  // namespace

Result<std::optional<size_t>> ParseRecord(std::span<const uint8_t> bytes, Record& out) {
  if (bytes.size() < kRecordHeaderSize) return std::optional<size_t>();
  const size_t length = FragmentLength(bytes);
  if (length > kMaxCiphertextFragment) return kRecordTooLarge;
  if (bytes.size() < kRecordHeaderSize + length) return std::optional<size_t>();
  out.type = bytes[0];
  out.version = {bytes[1], bytes[2]};
  out.fragment.assign(bytes.begin() + kRecordHeaderSize,
                      bytes.begin() + kRecordHeaderSize + length);
  out.inserted = false;
  return std::optional<size_t>(kRecordHeaderSize + length);
}

Error AppendRecord(const Record& record, std::vector<uint8_t>& out) {
  if (record.fragment.size() > kMaxCiphertextFragment) return kRecordTooLarge;
  const auto length = static_cast<uint16_t>(record.fragment.size());
  out.insert(out.end(), {record.type, record.version[0], record.version[1],
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), record.fragment.begin(), record.fragment.end());
  return {};
}

Result<std::optional<size_t>> PeekFirstHandshakeRecord(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRecordHeaderSize) return std::optional<size_t>();
  if (bytes[0] != kHandshakeType) {
    return Error::New("tlsmirror: unexpected first tls record type");
  }
  if (bytes[1] < 1 || bytes[1] > 3 || (bytes[1] == 3 && bytes[2] > 3)) {
    return Error::New("tlsmirror: unexpected first tls record version");
  }
  const size_t length = FragmentLength(bytes);
  if (length > kMaxFragment) return kRecordTooLarge;
  if (bytes.size() < kRecordHeaderSize + length) return std::optional<size_t>();
  return std::optional<size_t>(kRecordHeaderSize + length);
}

FirstRecordCapture::Step FirstRecordCapture::Feed(std::span<const uint8_t> read) {
  buffer_.insert(buffer_.end(), read.begin(), read.end());
  const std::span<const uint8_t> all(buffer_);
  Step step;
  auto peek = PeekFirstHandshakeRecord(all);
  if (!peek.ok()) {
    step.error = peek.error();
    step.unforwarded = all.subspan(forwarded_);
    forwarded_ = all.size();
    return step;
  }
  if (!*peek) {
    step.forward = all.subspan(forwarded_);
    forwarded_ = all.size();
    return step;
  }
  const size_t total = **peek;
  (void)ParseRecord(all.first(total), step.record);
  step.complete = true;
  step.unforwarded = all.subspan(forwarded_, total - forwarded_);
  step.after = all.subspan(total);
  forwarded_ = all.size();
  return step;
}

std::optional<HandshakeRandom> ParseClientRandom(const Record& record) {
  const auto& f = record.fragment;
  if (f.size() < 38 || f[0] != 1) return std::nullopt;
  HandshakeRandom random{};
  std::copy(f.begin() + 6, f.begin() + 38, random.begin());
  return random;
}

std::optional<ServerHello> ParseServerHello(const Record& record) {
  const auto& f = record.fragment;
  if (f.size() < 41 || f[0] != 2) return std::nullopt;
  const size_t session_id = f[38];
  if (f.size() < 41 + session_id) return std::nullopt;
  ServerHello hello{};
  std::copy(f.begin() + 6, f.begin() + 38, hello.random.begin());
  hello.cipher_suite = static_cast<uint16_t>((f[39 + session_id] << 8) | f[40 + session_id]);
  return hello;
}

bool CarriesExplicitNonce(std::span<const uint8_t> fragment) {
  return fragment.size() >= kExplicitNonceSize;
}

}  // namespace tarsel::transport::tlsmirror
