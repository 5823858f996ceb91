/*
 * Asks the core for a proxy's delay and turns its JSON answer, or a failure on the way, into one
 * number.
 */
#include "app/lines/delay_probe.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "app/core/core_api.h"
#include "app/records/core_reports.h"

namespace nerovik::lines {

QCoro::Task<std::string> CoreDelayTestApi::asyncTestDelay(std::string testUrl,
                                                          std::string proxyName) {
  // CoreApi takes the proxy name first, the reverse of this method; both are strings, so the
  // compiler would not notice a swap.
  auto request = api_.asyncTestDelay(proxyName, testUrl);
  co_return co_await std::move(request);
}

QCoro::Task<std::int64_t> probeDelay(DelayTestApi& api, std::string name, std::string url) {
  try {
    auto request = api.asyncTestDelay(std::move(url), std::move(name));
    const std::string answer = co_await std::move(request);
    // Parsing stays inside the try, so text that is not JSON or a record without a name also ends
    // as kDelayTestFailed.
    const auto delay = records::ReadRecord<records::Delay>(records::Json::parse(answer));
    if (!delay.value || *delay.value == 0) co_return kNoDelayValue;
    co_return *delay.value;
  } catch (const std::exception&) {
    co_return kDelayTestFailed;
  }
}

QCoro::Task<std::int64_t> CoreDelayProbe::probeDelay(std::string name, std::string url) {
  auto probe = lines::probeDelay(api_, std::move(name), std::move(url));
  co_return co_await std::move(probe);
}

}  // namespace nerovik::lines
