/*
 * Finds which proxy stands behind a name and which URL to test it with. The walk goes from group
 * to group, asking currentMemberOf for the next name, until it reaches one that is no group;
 * delayTestTarget then fills in a URL if the walk brought none.
 */
#include "app/lines/proxy_card.h"

#include <set>

namespace nerovik::lines {

std::string currentMemberOf(const records::Group& group, const std::string& selected) {
  // A missing and an empty value count the same, so either one falls back to the other source.
  const std::string now = group.now.value_or("");
  if (group.type == records::GroupType::URLTest || group.type == records::GroupType::Fallback)
    return now.empty() ? selected : now;
  return selected.empty() ? now : selected;
}

ProxyCardState resolveProxyCard(const std::vector<records::Group>& groups,
                                const records::TextMap& selectedMap, ProxyCardState start) {
  ProxyCardState state = std::move(start);
  std::set<std::string> visited;
  while (!state.proxyName.empty()) {
    const records::Group* group = nullptr;
    for (const auto& candidate : groups)
      if (candidate.name == state.proxyName) {
        group = &candidate;
        break;
      }
    // The name is a real proxy, or a group already passed. With A choosing B and B choosing A, a
    // walk from A ends at A with B's test URL.
    if (!group || !visited.insert(group->name).second) return state;
    const std::string* selected = selectedMap.Find(group->name);
    const std::string member = currentMemberOf(*group, selected ? *selected : std::string());
    if (member.empty()) return state;
    // The URL is replaced even when this group has none, so an earlier group's URL does not carry
    // over.
    state = {member, group->testUrl};
  }
  return state;
}

std::string realTestUrl(const std::optional<std::string>& url, const std::string& settingsTestUrl) {
  return url && !url->empty() ? *url : settingsTestUrl;
}

std::optional<DelayTarget> delayTestTarget(const std::vector<records::Group>& groups,
                                           const records::TextMap& selectedMap,
                                           const std::string& name,
                                           const std::optional<std::string>& testUrl,
                                           const std::string& settingsTestUrl) {
  const auto card = resolveProxyCard(groups, selectedMap, {name, std::nullopt});
  if (card.proxyName.empty()) return std::nullopt;
  // The order is the last group's URL, then the caller's, then the settings'.
  const std::string url = card.testUrl && !card.testUrl->empty()
                              ? *card.testUrl
                              : realTestUrl(testUrl, settingsTestUrl);
  return DelayTarget{card.proxyName, url};
}

}  // namespace nerovik::lines
