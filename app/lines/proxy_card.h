#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/values.h"

namespace nerovik::lines {

// The proxy really used behind a name, and the test URL of the last group passed on the way.
struct ProxyCardState {
  std::string proxyName;
  std::optional<std::string> testUrl;
  bool operator==(const ProxyCardState&) const = default;
};

// The member a group uses: for URLTest and Fallback groups what the core chose (else the
// user's choice), for the others the user's choice (else what the core says).
std::string currentMemberOf(const records::Group& group, const std::string& selected);

// Follows a name through the groups it names to the proxy in use. A group seen before ends the
// walk where it stands: groups that select each other would otherwise never let it end.
ProxyCardState resolveProxyCard(const std::vector<records::Group>& groups,
                                const records::TextMap& selectedMap, ProxyCardState start);

// The URL a test uses when none of the groups gives one: `url`, else the settings' test URL.
std::string realTestUrl(const std::optional<std::string>& url, const std::string& settingsTestUrl);

// The proxy to measure for `name` and the URL to measure it with; none when no proxy is behind
// the name.
struct DelayTarget {
  std::string name;
  std::string url;
  bool operator==(const DelayTarget&) const = default;
};
std::optional<DelayTarget> delayTestTarget(const std::vector<records::Group>& groups,
                                           const records::TextMap& selectedMap,
                                           const std::string& name,
                                           const std::optional<std::string>& testUrl,
                                           const std::string& settingsTestUrl);

}  // namespace nerovik::lines
