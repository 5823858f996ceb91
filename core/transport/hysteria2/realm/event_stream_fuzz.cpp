// The realm server's event stream, cut where the input says: any bytes parse without harm,
// and a cut never changes the events.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/hysteria2/realm/event_stream.h"

namespace realm = tarsel::transport::hysteria2::realm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = data[0] % (bytes.size() + 1);
  realm::EventStreamParser whole, pieces;
  auto a = whole.Feed(bytes);
  auto b = pieces.Feed(bytes.substr(0, cut));
  auto rest = pieces.Feed(bytes.substr(cut));
  b.insert(b.end(), rest.begin(), rest.end());
  if (a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].data != b[i].data) std::abort();
  return 0;
}
