// STUN answers from the network: any datagram is read or refused without harm, and the
// transaction it names is the one it is checked against.
#include <cstdint>
#include <cstdlib>

#include "transport/hysteria2/realm/punch.h"
#include "transport/hysteria2/realm/stun.h"

namespace realm = tarsel::transport::hysteria2::realm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> d(data, size);
  const bool stun = realm::LooksLikeStun(d);
  const realm::StunTransaction id = realm::StunTransactionOf(d);
  auto mapped = realm::ParseBindingResponse(d, id);
  if (mapped && !stun) std::abort();
  (void)realm::LooksLikePunch(d);
  (void)realm::IsPunchFrom(d, realm::PunchSecret{}, realm::PunchRole::kOwner);
  return 0;
}
