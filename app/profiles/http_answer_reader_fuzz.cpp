// The bytes of any server's answer, cut into pieces where the first byte says: read to an
// end or a refusal, never a crash, never a body over the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/profiles/http_answer_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  nerovik::profiles::HttpAnswerReader reader(256);
  while (!bytes.empty()) {
    const size_t n = bytes.size() < chunk ? bytes.size() : chunk;
    reader.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (reader.finish() == nerovik::profiles::HttpAnswerReader::State::complete &&
      reader.takeBody().size() > 256) {
    std::abort();
  }
  return 0;
}
