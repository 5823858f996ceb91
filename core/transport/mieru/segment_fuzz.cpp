// Feeds arbitrary bytes to the segment reader of a server (first byte even) or a client (odd),
// as a TCP stream or, with bit 3 of the first byte set, as one UDP datagram (opened twice: the
// second time with the key the first one may have picked).
// With bit 1 of the first byte set, the next 32 bytes are taken as plain metadata and sealed
// with the reader's key, so that the metadata decoder, the role, timestamp and length checks
// and the payload decoders see the input behind a valid seal; the low-entropy decoder also
// reads the rest directly with those fields.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/crypto/aead.h"
#include "transport/mieru/low_entropy.h"
#include "transport/mieru/segment.h"

namespace mieru = tarsel::transport::mieru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const auto role = (flags & 1) ? mieru::Role::kClient : mieru::Role::kServer;
  const int64_t now = 1700000000;
  const mieru::Key key = mieru::SenderKey(mieru::HashPassword("fuzz", "fuzz"), now);
  std::vector<uint8_t> wire;
  if (flags & 2) {
    if (size < 1 + mieru::kMetadataSize) return 0;
    std::array<uint8_t, mieru::kMetadataSize> plain;
    std::memcpy(plain.data(), data + 1, plain.size());
    if (flags & 4) {
      // A timestamp the reader accepts.
      const uint32_t minutes = mieru::TimestampMinutes(now);
      for (int i = 0; i < 4; ++i)
        plain[2 + i] = static_cast<uint8_t>(minutes >> (24 - 8 * i));
    }
    mieru::Nonce nonce{};
    wire.assign(nonce.begin(), nonce.end());
    wire.resize(mieru::kNonceSize + mieru::kSealedMetadataSize);
    auto aead = std::move(*tarsel::common::crypto::NewXChacha20Poly1305(key));
    aead->Seal(wire.data() + mieru::kNonceSize, nonce, plain);
    wire.insert(wire.end(), data + 1 + plain.size(), data + size);
    if (auto m = mieru::DecodeMetadata(plain); m && mieru::IsLowEntropyType(m->type)) {
      auto decoded = mieru::LowEntropyDecode(
          std::span(data + 1 + plain.size(), size - 1 - plain.size()), m->low_entropy);
      (void)decoded;
    }
  } else {
    wire.assign(data + 1, data + size);
  }
  mieru::SegmentOpener opener(role, [&](std::span<const uint8_t>) {
    return std::vector<mieru::CandidateKey>{{key, 0}};
  });
  if (flags & 8) {
    (void)opener.OpenDatagram(wire, now);
    (void)opener.OpenDatagram(wire, now);
    return 0;
  }
  std::span<const uint8_t> rest(wire);
  for (;;) {
    auto step = opener.Next(rest, now);
    if (step.err || !step.segment) break;
    rest = rest.subspan(step.consumed);
  }
  return 0;
}
