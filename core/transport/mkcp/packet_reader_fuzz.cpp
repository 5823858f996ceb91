// Feeds arbitrary datagrams through the mKCP packet reader and a conversation's input, as the
// listener does. The first byte picks the header and whether a seed is set; the rest is a series
// of datagrams, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/mkcp/conversation.h"
#include "transport/mkcp/packet.h"

namespace mkcp = tarsel::transport::mkcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kHeaders[] = {"none",         "srtp", "utp",
                                         "wechat-video", "dtls", "wireguard"};
  mkcp::Config cfg;
  cfg.Header = kHeaders[(data[0] >> 1) % 6];
  if (data[0] & 1) cfg.Seed = "fuzz";
  auto security = cfg.Security();
  if (!security) return 0;
  const mkcp::PacketReader reader(*security, mkcp::PacketHeader::New(cfg.Header).Size());
  mkcp::Conversation conv(cfg, 0, 1326, 0);
  std::span<const uint8_t> rest(data + 1, size - 1);
  uint32_t now = 0;
  uint8_t out[4096];
  while (!rest.empty()) {
    const size_t n = std::min<size_t>(rest[0], rest.size() - 1);
    std::vector<uint8_t> datagram(rest.begin() + 1, rest.begin() + 1 + static_cast<ptrdiff_t>(n));
    rest = rest.subspan(1 + n);
    const std::vector<mkcp::Segment> segments = reader.Read(datagram);
    if (!segments.empty()) conv.Input(segments, now += 10);
    conv.Flush(now, [](const mkcp::Segment&) {});
    while (conv.Take(out) > 0) {
    }
  }
  return 0;
}
