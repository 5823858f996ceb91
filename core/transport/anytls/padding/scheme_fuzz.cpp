// Parses arbitrary texts as padding schemes; a scheme that is accepted must yield sizes that
// are positive or check marks, and an authentication padding that fits its message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/anytls/padding/padding.h"

namespace padding = tarsel::transport::anytls::padding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = padding::PaddingFactory::New({reinterpret_cast<const char*>(data), size});
  if (!f) return 0;
  if (f->AuthPaddingLength() > padding::kMaxAuthPadding) std::abort();
  if (f->Md5().size() != 32) std::abort();
  for (uint32_t packet = 0; packet < 16; ++packet) {
    for (int s : f->GenerateRecordPayloadSizes(packet)) {
      if (s <= 0 && s != padding::kCheckMark) std::abort();
    }
  }
  return 0;
}
