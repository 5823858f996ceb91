#include "transport/ssr/protocol/frames.h"

#include <cstddef>

namespace tarsel::transport::ssr::protocol {

Error EndDecode(Error err, size_t used, std::vector<uint8_t>& in, Error& refused) {
  if (err) {
    refused = err;
    in.clear();
    return err;
  }
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

}  // namespace tarsel::transport::ssr::protocol
