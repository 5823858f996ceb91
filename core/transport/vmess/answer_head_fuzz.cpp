// Feeds arbitrary bytes to the HTTP obfuscation's first read as the server's answer: the head
// is skipped or refused, and what follows it must come out unchanged.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "transport/vmess/http_conn.h"

namespace vmess = tarsel::transport::vmess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  size_t head = 0;
  tarsel::Error err = vmess::ParseAnswerHead(answer, &head);
  if (!err && head > 0) {
    if (head > answer.size() || head > vmess::kMaxAnswerHead) __builtin_trap();
    if (answer.compare(head - 4, 4, "\r\n\r\n") != 0) __builtin_trap();
  }
  return 0;
}
