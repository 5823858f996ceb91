#pragma once
// Browser user agents for requests and transports that should look like a common browser.
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tarsel::common::convert {

// The built-in list: 250 distinct user agents of browsers built on the Chrome engine.
std::span<const std::string_view> UserAgents();
// An entry of the list, drawn uniformly at random.
std::string RandUserAgent();

// Header names compare without regard to case, as HTTP defines them.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Header = std::map<std::string, std::string, HeaderNameLess>;

// Sets "User-Agent" to a random entry of the list when the header has no such value.
void SetUserAgent(Header& header);

}  // namespace tarsel::common::convert
