#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/state/app_providers.h"
#include "app/state/state_cell.h"
#include "app/storage/delay_cache.h"

namespace nerovik::state {

// The delay cache's view of the app-wide state: delays live in "delayDataSourceProvider", the
// profile id in "currentProfileIdProvider", the lines' sort counter in "sortNumProvider".
class ProviderDelayState final : public storage::DelayState {
 public:
  explicit ProviderDelayState(AppProviders& providers) : providers_(providers) {}

  std::optional<std::string> currentProfileId() const override;
  std::optional<std::int64_t> delayOf(const std::string& url,
                                      const std::string& name) const override;
  // Publishes a new table only when the value differs from the one held.
  void setDelay(const records::Delay& delay) override;
  void publishLastTested(const std::map<std::string, std::int64_t>& lastTested) override;
  void nextSortNum() override;

  // When each line was last tested (milliseconds since the epoch), for the lines screen.
  Readable<std::map<std::string, std::int64_t>>& lastTested() { return lastTested_; }

 private:
  AppProviders& providers_;
  StateCell<std::map<std::string, std::int64_t>> lastTested_{"lastTestedProvider", {}};
};

}  // namespace nerovik::state
