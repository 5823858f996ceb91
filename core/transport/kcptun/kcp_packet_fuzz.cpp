// Feeds arbitrary datagrams through the receive path of a KCP session: the cipher's check,
// the error-correction decoder (with rebuilding) and KCP's input, then reads what KCP
// delivers. The first byte picks the cipher; the rest is a series of datagrams, each a
// length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/kcptun/fec.h"
#include "transport/kcptun/kcp.h"
#include "transport/kcptun/packet_crypt.h"

namespace kcptun = tarsel::transport::kcptun;

namespace {

const kcptun::PacketCryptPtr& CryptFor(uint8_t pick) {
  static const std::vector<kcptun::PacketCryptPtr> all = [] {
    std::vector<kcptun::PacketCryptPtr> v;
    for (const char* name : {"null", "none", "aes", "salsa20", "xor", "aes-128-gcm", "tea"}) {
      std::string crypt = name;
      v.push_back(kcptun::NewPacketCrypt(crypt, "fuzz"));
    }
    return v;
  }();
  return all[pick % all.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const kcptun::PacketCryptPtr& crypt = CryptFor(data[0]);
  kcptun::FecDecoder fec(3, 2);
  kcptun::Kcp kcp(0x01020304, 0, [](std::span<uint8_t>) {});
  kcp.SetStreamMode(true);
  kcp.SetWndSize(32, 32);
  std::vector<uint8_t> out(4096);
  std::span<const uint8_t> rest(data + 1, size - 1);
  uint32_t now = 0;
  while (!rest.empty()) {
    const size_t n = std::min<size_t>(rest[0], rest.size() - 1);
    std::vector<uint8_t> datagram(rest.begin() + 1, rest.begin() + 1 + static_cast<ptrdiff_t>(n));
    rest = rest.subspan(1 + n);
    std::span<uint8_t> payload = datagram;
    if (crypt) {
      auto opened = crypt->Open(datagram);
      if (!opened) continue;
      payload = *opened;
    }
    if (payload.size() < kcptun::kKcpOverhead) continue;
    const uint16_t type = static_cast<uint16_t>(payload[4] | payload[5] << 8);
    if (type == kcptun::kFecTypeData || type == kcptun::kFecTypeParity) {
      if (payload.size() < kcptun::kFecDataOverhead) continue;
      for (const auto& rebuilt : fec.Decode(payload))
        kcp.Input(rebuilt, false);
      if (type == kcptun::kFecTypeData) {
        kcp.Input(payload.subspan(kcptun::kFecDataOverhead), false);
      }
    } else {
      kcp.Input(payload, false);
    }
    kcp.Update(now += 10);
    while (kcp.Recv(out) > 0) {
    }
  }
  return 0;
}
