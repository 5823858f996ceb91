// Feeds arbitrary text to the PUSH_REPLY parser and the option splitter.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/openvpn/push_reply.h"

namespace ovpn = tarsel::transport::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& option : ovpn::splitPushOptions(text))
    if (option.empty()) std::abort();
  auto r = ovpn::parsePushReplyInner(text);
  if (r && (r->PeerID > 0xFFFFFF || r->PushContinuation < 0 || r->PushContinuation > 2))
    std::abort();
  return 0;
}
