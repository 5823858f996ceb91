#include "app/state/provider_delay_state.h"

namespace nerovik::state {

std::optional<std::string> ProviderDelayState::currentProfileId() const {
  return providers_.currentProfileId.value();
}

std::optional<std::int64_t> ProviderDelayState::delayOf(const std::string& url,
                                                        const std::string& name) const {
  const auto& table = providers_.delayDataSource.value();
  auto byUrl = table.find(url);
  if (byUrl == table.end()) return std::nullopt;
  auto byName = byUrl->second.find(name);
  if (byName == byUrl->second.end()) return std::nullopt;
  return byName->second;
}

void ProviderDelayState::setDelay(const records::Delay& delay) {
  if (auto next = records::WithDelay(providers_.delayDataSource.value(), delay))
    providers_.delayDataSource.set(std::move(*next));
}

void ProviderDelayState::publishLastTested(const std::map<std::string, std::int64_t>& lastTested) {
  lastTested_.set(lastTested);
}

void ProviderDelayState::nextSortNum() {
  providers_.sortNum.update([](std::int64_t sortNum) { return sortNum + 1; });
}

}  // namespace nerovik::state
