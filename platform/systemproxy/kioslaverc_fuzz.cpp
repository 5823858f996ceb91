// Arbitrary kioslaverc texts and bypass entries: no crash, and an edit that succeeds reads back
// as exactly the setting it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systemproxy/kioslaverc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::systemproxy;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line holds the bypass entries, separated by '|'; the rest is the file.
  const auto newline = input.find('\n');
  const std::string_view head = input.substr(0, newline);
  const std::string_view content =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  std::vector<std::string> bypass;
  std::vector<std::string> expected;
  std::string entry;
  auto flush = [&] {
    bypass.push_back(entry);
    auto begin = entry.find_first_not_of(" \t\r\n");
    auto end = entry.find_last_not_of(" \t\r\n");
    if (begin != std::string::npos) expected.push_back(entry.substr(begin, end - begin + 1));
    entry.clear();
  };
  for (char c : head) {
    if (c == '|') {
      flush();
    } else {
      entry += c == '#' ? '\n' : c;  // lets the fuzzer put newlines into entries
    }
  }
  flush();
  const std::uint16_t port = static_cast<std::uint16_t>(1 + size % 65535);

  ReadKioslaverc(content);
  if (auto edited = EnableInKioslaverc(content, "127.0.0.1", port, bypass)) {
    const ProxySetting read = ReadKioslaverc(*edited);
    if (!read.enabled || read.host != "127.0.0.1" || read.port != port || read.bypass != expected)
      std::abort();
    auto disabled = DisableInKioslaverc(*edited);
    if (!disabled) std::abort();
    const ProxySetting off = ReadKioslaverc(*disabled);
    if (off.enabled || off.port != port || off.bypass != expected) std::abort();
  }
  return 0;
}
