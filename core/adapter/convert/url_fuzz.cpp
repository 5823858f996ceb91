// The URL splitter reads whatever a subscription holds: it must not crash, and what it splits
// must write back into a text it splits the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapter/convert/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::adapter::convert;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarsel::Result<URL> url = ParseURL(text);
  if (url.ok()) {
    (void)url->Hostname();
    (void)url->Port();
    (void)url->EscapedUserInfo();
    (void)url->String();
  }
  const QueryValues query = ParseQuery(text);
  // Encoding then parsing a query gives the same values back.
  if (ParseQuery(EncodeQuery(query)) != query) std::abort();
  (void)PathUnescape(text);
  return 0;
}
