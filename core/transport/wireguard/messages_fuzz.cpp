// Feeds arbitrary datagrams to the four message parsers; whatever one accepts must write back
// to the same bytes, and the classifier must agree with the parser that accepted it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/wireguard/messages.h"

namespace wg = tarsel::transport::wireguard;

namespace {

template <class Wire>
void SameBytes(const Wire& wire, const uint8_t* data, size_t size) {
  if (wire.size() != size || std::memcmp(wire.data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  const auto type = wg::ClassifyMessage(d);
  if (auto m = wg::ParseInitiation(d)) {
    if (type != wg::kInitiation) std::abort();
    SameBytes(wg::Serialize(*m), data, size);
  }
  if (auto m = wg::ParseResponse(d)) {
    if (type != wg::kResponse) std::abort();
    SameBytes(wg::Serialize(*m), data, size);
  }
  if (auto m = wg::ParseCookieReply(d)) {
    if (type != wg::kCookieReply) std::abort();
    SameBytes(wg::Serialize(*m), data, size);
  }
  if (auto h = wg::ParseTransportHeader(d)) {
    if (type != wg::kTransport) std::abort();
    uint8_t header[wg::kTransportHeaderSize];
    wg::WriteTransportHeader(*h, header);
    if (std::memcmp(header, data, sizeof header) != 0) std::abort();
  }
  return 0;
}
