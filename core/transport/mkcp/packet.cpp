#include "transport/mkcp/packet.h"

#include <openssl/rand.h>

namespace tarsel::transport::mkcp {

std::vector<uint8_t> PacketWriter::Build(const Segment& s) {
  std::vector<uint8_t> plain(ByteSize(s));
  Serialize(s, plain.data());
  const size_t header = header_.Size();
  const size_t nonce = security_->NonceSize();
  std::vector<uint8_t> out(header + nonce + plain.size() + security_->Overhead());
  if (header != 0) header_.Serialize(out.data());
  const std::span<uint8_t> nonce_bytes(out.data() + header, nonce);
  if (nonce != 0) RAND_bytes(nonce_bytes.data(), static_cast<int>(nonce));
  security_->Seal(out.data() + header + nonce, nonce_bytes, plain);
  return out;
}

std::vector<Segment> PacketReader::Read(std::span<uint8_t> d) const {
  std::vector<Segment> out;
  if (header_size_ != 0) {
    if (header_size_ >= d.size()) return out;
    d = d.subspan(header_size_);
  }
  const size_t nonce = security_->NonceSize();
  if (nonce + security_->Overhead() >= d.size()) return out;
  auto opened = security_->Open(d.first(nonce), d.subspan(nonce));
  if (!opened) return out;
  std::span<const uint8_t> rest = *opened;
  while (!rest.empty()) {
    auto parsed = ReadSegment(rest);
    if (!parsed) break;
    out.push_back(std::move(parsed->segment));
    rest = rest.subspan(parsed->consumed);
  }
  return out;
}

}  // namespace tarsel::transport::mkcp
