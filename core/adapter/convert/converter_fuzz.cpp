// Any subscription content converts or fails cleanly; every entry is a map with a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapter/convert/converter.h"
#include "common/convert/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::adapter::convert;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = ConvertsV2Ray(text);
  if (entries.ok()) {
    if (entries->empty()) std::abort();
    for (const auto& entry : *entries) {
      if (entry.kind() != tarsel::common::structure::Value::Kind::Map || !entry.Find("name")) {
        std::abort();
      }
    }
  }
  // Base64 round trip for every variant.
  for (tarsel::common::convert::Base64Encoding e :
       {tarsel::common::convert::kStdEncoding, tarsel::common::convert::kRawStdEncoding,
        tarsel::common::convert::kURLEncoding, tarsel::common::convert::kRawURLEncoding}) {
    auto back =
        tarsel::common::convert::DecodeBase64(e, tarsel::common::convert::EncodeBase64(e, text));
    if (!back.ok() || *back != text) std::abort();
    (void)tarsel::common::convert::DecodeBase64(e, text);
  }
  (void)tarsel::common::convert::TryDecodeBase64(text);
  return 0;
}
