// Rule-set content is downloaded: every reader (text, YAML, TRS) must survive any bytes, and
// whatever set it accepts must answer lookups. The first byte picks the format and behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/parser.h"
#include "rules/provider/rules_parse.h"

using namespace tarsel;
using namespace tarsel::rules::provider;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto format = static_cast<RuleFormat>(data[0] % 3);
  const auto behavior = static_cast<RuleBehavior>((data[0] / 3) % 3);
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = RulesParse(content, NewStrategy(behavior, rules::ParseRule), format);
  if (!parsed) return 0;
  for (const char* host : {"a.example", "x.y.example", "", "10.0.0.1"}) {
    constant::Metadata m{};
    m.Host = host;
    m.DstIP = boost::asio::ip::make_address("10.0.0.1");
    (void)(*parsed)->Match(m, {});
  }
  return 0;
}
