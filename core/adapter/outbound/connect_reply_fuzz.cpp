// Feeds arbitrary bytes to the reader of an HTTP proxy's CONNECT response head and checks that
// a complete head is found again in exactly its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "adapter/outbound/connect_reply.h"

using namespace tarsel::adapter::outbound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  ConnectReplyHead head = ParseConnectReplyHead(in);
  if (!head.complete) return 0;
  if (head.length == 0 || head.length > size) std::abort();
  ConnectReplyHead again = ParseConnectReplyHead(in.first(head.length));
  if (!again.complete || again.status != head.status || again.length != head.length) std::abort();
  (void)ConnectStatusError(head.status, head.reason);
  return 0;
}
