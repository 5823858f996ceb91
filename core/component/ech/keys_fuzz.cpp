// ECH key files as a listener reads them: the PEM text and the binary list inside it; any
// input is read or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/ech/keys.h"

namespace ech = tarsel::component::ech;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ech::UnmarshalECHKeys({data, size});
  (void)ech::LoadECHKeyPEM(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
