#pragma once
// The delay cache's view of the app state, kept in memory, for the tests of the cache and of
// the delay tests that fill it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/delay_cache.h"

namespace nerovik::storage::testing {

class FakeDelayState final : public DelayState {
 public:
  std::optional<std::string> profileId;
  records::DelayTable delays;
  std::vector<records::Delay> recorded;
  std::map<std::string, std::int64_t> lastTested;
  int sortNum = 0;

  std::optional<std::string> currentProfileId() const override { return profileId; }
  std::optional<std::int64_t> delayOf(const std::string& url,
                                      const std::string& name) const override {
    auto u = delays.find(url);
    if (u == delays.end()) return std::nullopt;
    auto n = u->second.find(name);
    return n == u->second.end() ? std::nullopt : n->second;
  }
  void setDelay(const records::Delay& delay) override {
    recorded.push_back(delay);
    delays[delay.url][delay.name] = delay.value;
  }
  void publishLastTested(const std::map<std::string, std::int64_t>& times) override {
    lastTested = times;
  }
  void nextSortNum() override { ++sortNum; }
};

}  // namespace nerovik::storage::testing
