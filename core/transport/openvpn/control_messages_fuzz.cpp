// Feeds arbitrary plaintext to the control-message splitter, the session-ending check and the
// push-reply assembly: everything after the last zero byte is handed back untouched.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/openvpn/control_messages.h"

namespace ovpn = tarsel::transport::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view buffer(reinterpret_cast<const char*>(data), size);
  (void)ovpn::controlMessageError(buffer);
  const auto taken = ovpn::takePushReply(buffer);
  const size_t last_zero = buffer.rfind('\0');
  const std::string_view rest =
      last_zero == std::string_view::npos ? buffer : buffer.substr(last_zero + 1);
  if (taken.rest != rest) std::abort();
  if (taken.complete && !taken.reply) std::abort();
  return 0;
}
