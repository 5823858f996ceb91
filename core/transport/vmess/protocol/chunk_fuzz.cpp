// Feeds arbitrary bytes, in pieces of varying size, to the chunk reader of every body security
// and option combination (chosen by the first two bytes), stream and datagram.
#include <cstdint>
#include <vector>

#include "transport/vmess/protocol/chunk.h"
#include "transport/vmess/protocol/header.h"

namespace protocol = tarsel::transport::vmess::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint8_t kSecurities[] = {protocol::kSecurityAes128Cfb, protocol::kSecurityAes128Gcm,
                                        protocol::kSecurityChacha20Poly1305,
                                        protocol::kSecurityNone};
  protocol::BodyParams p;
  p.security = kSecurities[data[0] % 4];
  p.option = data[1] & 0x1f;
  p.packet = data[0] & 0x80;
  const protocol::Bytes16 key{1}, iv{2};
  p.request_key = key;
  p.request_iv = iv;
  protocol::ChunkOpener opener(p, key, iv);
  const size_t piece = 1 + data[2] % 64;
  for (size_t off = 3; off < size; off += piece) {
    const size_t n = std::min(piece, size - off);
    opener.Feed(std::span(data + off, n));
    for (int i = 0; i < 1000; ++i) {
      protocol::ChunkOpener::Step s = opener.Next();
      if (s.err || s.kind != protocol::ChunkOpener::Kind::kData) break;
    }
    if (opener.Buffered() > 70000) __builtin_trap();  // bounded: one chunk at most
  }
  return 0;
}
