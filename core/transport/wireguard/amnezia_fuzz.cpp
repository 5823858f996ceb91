// Feeds arbitrary datagrams to the AmneziaWG sorting and the message readers behind it: what
// is sorted must have its type's size and a header of its range, and a handshake message read
// from it must write back to the same bytes once its header is stamped again. The first byte
// picks the settings, the rest is the datagram; a tail that parses as tags goes to the tag
// parser too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "transport/wireguard/amnezia.h"

namespace wg = tarsel::transport::wireguard;

namespace {

wg::AmneziaSettings SettingsFor(uint8_t pick) {
  wg::AmneziaSettings s;
  if (pick & 1) s.padding = {15, 68, 7, 3};
  if (pick & 2) s.headers = {{{5, 5}, {6, 100}, {101, 101}, {0x80000000u, 0xffffffffu}}};
  return s;
}

uint32_t HeaderOf(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <class Wire>
void SameBody(const Wire& wire, std::span<const uint8_t> message) {
  if (wire.size() != message.size() ||
      std::memcmp(wire.data() + 4, message.data() + 4, wire.size() - 4) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const wg::AmneziaSettings settings = SettingsFor(data[0]);
  const wg::Amnezia amnezia(settings,
                            [](std::span<uint8_t> out) { std::memset(out.data(), 0, out.size()); });
  const std::span<const uint8_t> d(data + 1, size - 1);
  if (auto sorted = amnezia.Sort(d)) {
    const auto t = sorted->type;
    const auto& m = sorted->message;
    if (m.size() + amnezia.Padding(t) != d.size()) std::abort();
    const uint32_t h = HeaderOf(m.data());
    if (h < settings.headers[t - 1].low || h > settings.headers[t - 1].high) std::abort();
    switch (t) {
      case wg::kInitiation: {
        auto r = wg::ReadInitiation(m);
        if (!r) std::abort();
        SameBody(wg::Serialize(*r), m);
        break;
      }
      case wg::kResponse: {
        auto r = wg::ReadResponse(m);
        if (!r) std::abort();
        SameBody(wg::Serialize(*r), m);
        break;
      }
      case wg::kCookieReply: {
        auto r = wg::ReadCookieReply(m);
        if (!r) std::abort();
        SameBody(wg::Serialize(*r), m);
        break;
      }
      case wg::kTransport:
        if (!wg::ReadTransportHeader(m)) std::abort();
        break;
    }
  }
  (void)wg::ParseSignature(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
