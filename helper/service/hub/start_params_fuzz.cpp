#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/service/hub/start_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  helper::service::hub::ReadStartParams(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
