// What a DNS-over-QUIC server sends on a query's stream comes from the network: decoding must
// survive any bytes, and an answer it accepts must come back the same when framed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dns/doq_client.h"

using namespace tarsel::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = decodeDoQAnswer({data, size}, "192.0.2.1:853");
  if (!answer) return 0;
  (void)answer->String();
  auto wire = tarsel::component::dns::message::Pack(*answer);
  if (!wire) return 0;
  if (wire->size() > kDoQMaxMessage) return 0;
  std::vector<uint8_t> framed = {static_cast<uint8_t>(wire->size() >> 8),
                                 static_cast<uint8_t>(wire->size())};
  framed.insert(framed.end(), wire->begin(), wire->end());
  auto again = decodeDoQAnswer(framed, "192.0.2.1:853");
  if (!again) abort();
  auto wire_again = tarsel::component::dns::message::Pack(*again);
  if (!wire_again || *wire_again != *wire) abort();
  return 0;
}
