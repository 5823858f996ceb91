// Feeds arbitrary bytes to the control-packet decoder, plain, under tls-auth and under
// tls-crypt (the first byte picks the protection). Every input decodes or fails with an error;
// what decodes re-encodes to a packet that decodes the same way.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/openvpn/control_protection.h"

namespace ovpn = tarsel::transport::openvpn;

namespace {

std::vector<uint8_t> Key() {
  std::vector<uint8_t> k(256);
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<uint8_t>(i);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto auth = *ovpn::TLSAuth::New(Key(), "", "SHA1");
  static const auto crypt = *ovpn::TLSCrypt::New(Key(), true);
  const ovpn::ControlCryptor* cryptors[] = {nullptr, &auth, &crypt};
  const ovpn::ControlCryptor* c = cryptors[data[0] % 3];
  std::span<const uint8_t> packet(data + 1, size - 1);
  auto got = ovpn::DecodeControlPacket(c, packet);
  if (!got) return 0;
  auto again = got->packet.Encode(c == &crypt ? nullptr : c, got->packet_id, got->time);
  if (!again) std::abort();
  auto back = ovpn::DecodeControlPacket(c == &crypt ? nullptr : c, *again);
  if (!back || back->packet.payload != got->packet.payload ||
      back->packet.ack_ids != got->packet.ack_ids)
    std::abort();
  return 0;
}
