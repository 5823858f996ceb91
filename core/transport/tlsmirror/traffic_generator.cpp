#include "transport/tlsmirror/traffic_generator.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/utils/text.h"

namespace tarsel::transport::tlsmirror {

Result<uint32_t> DrawUniform(uint32_t total) {
  if (total == 0) return Error::New("tlsmirror: empty draw");
  return randombytes_uniform(total);
}

Result<int64_t> ChooseNextTrafficStep(int64_t current, const TrafficStep& step,
                                      const WeightDraw& draw) {
  if (step.next_step.empty()) return current + 1;
  // A 32-bit sum, as the plan's weights are 32-bit.
  int32_t total = 0;
  for (const TrafficTransferCandidate& c : step.next_step)
    total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(c.weight));
  if (total <= 0) return Errorf("tlsmirror: invalid next-step weight total %d", total);
  auto r = draw(static_cast<uint32_t>(total));
  if (!r.ok()) return r.error();
  int64_t running = 0;
  for (const TrafficTransferCandidate& c : step.next_step) {
    running += c.weight;
    if (static_cast<int64_t>(*r) < running) return c.goto_location;
  }
  return current + 1;
}

TrafficRequest TrafficStepRequest(const TrafficStep& step) {
  TrafficRequest request;
  request.method = step.method;
  request.scheme = "https";
  // The host part without a port ("[::1]:443" gives "::1").
  std::string host = step.host;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':');
             colon != std::string::npos && host.find(':') == colon) {
    host.resize(colon);
  }
  request.host = host;
  request.path = step.path.empty() ? "/" : step.path;
  for (const TrafficHeader& header : step.headers) {
    if (header.name.empty()) continue;
    const std::string name = common::utils::CanonicalHeaderName(header.name);
    if (!header.value.empty()) request.fields.emplace_back(name, header.value);
    for (const std::string& value : header.values)
      request.fields.emplace_back(name, value);
  }
  return request;
}

namespace {

conn::Task<void> DrainInBackground(TrafficResponsePtr response) {
  (void)co_await DiscardBody(*response);
}

}  // namespace

conn::Task<Error> RunTrafficStep(TrafficTransportPtr transport, std::string alpn,
                                 const TrafficStep& step, const TrafficWait& wait) {
  const conn::Deadline started = conn::Clock::now();
  auto response = co_await transport->RoundTrip(TrafficStepRequest(step));
  if (!response) co_return response.error();
  if (step.h2_do_not_wait_for_download_finish && alpn == "h2") {
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, DrainInBackground(*response),
                          boost::asio::detached);
  } else if (Error err = co_await DiscardBody(**response)) {
    co_return err;
  }
  const conn::Deadline until = started + step.wait_time.Duration();
  if (conn::Clock::now() < until) co_return co_await wait(until);
  co_return Error();
}

conn::Task<TrafficPlanEnd> RunTrafficPlan(TrafficTransportPtr transport, std::string alpn,
                                          const TrafficGenerator& plan, TrafficPlanRun run,
                                          Error* failure) {
  const auto fail = [failure](Error err) {
    if (failure) *failure = std::move(err);
    return TrafficPlanEnd::kStepFailed;
  };
  bool ready_fired = false;
  int64_t index = 0;
  while (!run.recalled()) {
    if (index < 0 || index >= static_cast<int64_t>(plan.steps.size())) break;
    const TrafficStep& step = plan.steps[static_cast<size_t>(index)];
    if (Error err = co_await RunTrafficStep(transport, alpn, step, run.wait)) co_return fail(err);
    if (step.connection_ready && !ready_fired) {
      ready_fired = true;
      run.ready();
    }
    if (step.connection_recall_exit && run.recalled()) break;
    auto next = ChooseNextTrafficStep(index, step, run.draw);
    if (!next.ok()) co_return fail(next.error());
    index = *next;
  }
  transport->Close();
  co_return TrafficPlanEnd::kCarrierClosed;
}

}  // namespace tarsel::transport::tlsmirror
