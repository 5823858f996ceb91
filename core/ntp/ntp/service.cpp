/*
 * Measures the clock offset against a server at a fixed interval and publishes it for the rest of
 * the program, optionally setting the system clock as well. ReCreateService swaps the one current
 * service under the package lock; each service runs its loop as a coroutine on its own strand.
 * Stopping does not wait for that loop, so an old one may still be finishing while its successor
 * runs. For that reason an offset is stored only after checking, under the same lock, that the
 * service is still current.
 */
#include "ntp/ntp/service.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ctime>
#include <mutex>

#include "common/ntp/clock.h"
#include "common/strfmt/duration.h"
#include "component/dialer/dialer.h"
#include "component/proxydialer/proxydialer.h"
#include "log/log.h"

namespace tarsel::ntp::ntp {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

// Tries per tick, made one after the other without a pause.
constexpr int kAttempts = 3;

// The current service under the package lock. Never destroyed: a loop may still run on an
// engine thread while the process exits.
struct PackageState {
  // Guards `current` and also the offset writes in this file, so that a replaced service cannot
  // overwrite its successor's value.
  std::mutex lock;
  std::shared_ptr<Service> current;
};
PackageState& Package() {
  static auto* state = new PackageState;
  return *state;
}

// Stores the offset when `service` is still the current one; false when it was replaced.
bool StoreOffsetIfCurrent(const Service* service, std::chrono::nanoseconds offset) {
  std::lock_guard lock(Package().lock);
  // Only the address is compared. The caller's service is still alive, so a newer one cannot have
  // the same address.
  if (Package().current.get() != service) return false;
  common::ntp::SetOffset(offset);
  return true;
}

// "2006-01-02 15:04:05 -0700" in local time.
std::string LocalTimeText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(text, n);
}

}  // namespace

// The ticker is shared so that the cancellation hook in Start can hold it without holding the
// service.
Service::Service(asio::any_io_executor executor, Settings settings)
    : strand_(asio::make_strand(executor)),
      settings_(std::move(settings)),
      ticker_(std::make_shared<asio::steady_timer>(strand_)) {
  std::tie(ctx_, cancel_) =
      context::cancel::Context::WithCancel(context::cancel::Context::Background());
  if (!settings_.local_clock)
    settings_.local_clock = [] { return std::chrono::system_clock::now(); };
}

// The service must already be owned by a shared_ptr, since the loop takes a share of it.
void Service::Start() {
  log::Infoln("NTP service start, sync system time is %v", settings_.sync_system_time);
  // The cancellation ends a wait for the next tick; it runs on the strand like the wait.
  ctx_->AfterFunc(
      [ticker = ticker_, strand = strand_] { asio::post(strand, [ticker] { ticker->cancel(); }); });
  asio::co_spawn(strand_, loopUpdate(shared_from_this()), asio::detached);
}

// Only signals the loop, which sees it at its next context check. ReCreateService calls this with
// the package lock held, so taking that lock here would deadlock.
void Service::Stop() {
  log::Infoln("NTP service stop");
  cancel_();
}

// `self` keeps the service alive until the loop ends, even after the package has dropped it.
conn::Task<void> Service::loopUpdate(std::shared_ptr<Service> self) {
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    auto updating = self->update();
    if (Error err = co_await std::move(updating)) log::Warnln("Sync time failed: %s", err);
    // A cancellation during the measurement found no wait to end, so it has to be noticed here,
    // before the next wait begins.
    if (self->ctx_->Err()) break;
    // Ticks missed while a measurement ran are dropped, as a ticker drops them.
    const auto now = std::chrono::steady_clock::now();
    do {
      // Ticks keep their rhythm: with a 10 s interval and a measurement of 25 s, the next one is
      // at 30 s, not 35. The interval must be positive or this would not end; ReCreateService sees
      // to that.
      next_tick += self->settings_.interval;
    } while (next_tick <= now);
    self->ticker_->expires_at(next_tick);
    auto waiting = self->ticker_->async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    if (self->ctx_->Err()) break;
  }
  self->ticker_->cancel();
  // Back to the plain system clock, unless a newer service has taken over.
  StoreOffsetIfCurrent(self.get(), std::chrono::nanoseconds(0));
}

conn::Task<Error> Service::update() {
  Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto exchanging = Exchange(ctx_, *settings_.dialer, settings_.server, settings_.local_clock);
    Result<Response> response = co_await std::move(exchanging);
    if (response) {
      apply(*response);
      co_return Error{};
    }
    // Being stopped is not a failure, so no error goes back and the loop logs no warning.
    if (ctx_->Err()) co_return Error{};
    last = response.error();
  }
  co_return last;
}

void Service::apply(const Response& response) {
  const auto d = response.ClockOffset;
  // A replaced service stops here, before it could log or write the system time.
  if (!StoreOffsetIfCurrent(this, d)) return;
  if (d > std::chrono::nanoseconds(0)) {
    log::Infoln("System clock is behind NTP time by %s", DurationText(d));
  } else if (d < std::chrono::nanoseconds(0)) {
    log::Infoln("System clock is ahead of NTP time by %s", DurationText(-d));
  }
  if (!settings_.sync_system_time) return;
  const std::string err = settings_.system_clock ? settings_.system_clock->Set(response.Time)
                                                 : std::string("no system clock to set");
  if (!err.empty()) {
    log::Errorln("Write time to system: %s", err);
    // After one failed write, later measurements of this service still store the offset but no
    // longer try to set the system clock.
    settings_.sync_system_time = false;
    return;
  }
  log::Infoln("Sync system time success: %s", LocalTimeText(response.Time));
}

// Replaces the running service. An empty server or an interval of zero or less just stops the old
// one and leaves the offset at zero.
void ReCreateService(asio::any_io_executor executor, Settings settings) {
  PackageState& package = Package();
  std::lock_guard lock(package.lock);
  std::shared_ptr<Service>& current = package.current;
  if (current) {
    current->Stop();
    current.reset();
    // The stopped service's measurement ends with it.
    common::ntp::SetOffset(std::chrono::nanoseconds(0));
  }
  if (settings.server.empty() || settings.interval <= std::chrono::nanoseconds(0)) return;
  // Set before Start, because a service that is not in `current` has its offsets refused.
  current = std::make_shared<Service>(std::move(executor), std::move(settings));
  current->Start();
}

void ReCreateNTPService(asio::any_io_executor executor, const std::string& server,
                        int64_t interval_minutes, const std::string& dialer_proxy,
                        std::shared_ptr<constant::Tunnel> tunnel, bool write_to_system) {
  Settings settings;
  settings.server = server;
  // Bounded so that the period stays within the clock's range.
  constexpr int64_t kMaxMinutes = 100000000;
  // The bound is 6 * 10^18 ns, under the 64-bit limit of about 9.2 * 10^18. Zero passes unchanged,
  // and ReCreateService then starts nothing.
  settings.interval = std::chrono::minutes(std::min(interval_minutes, kMaxMinutes));
  if (dialer_proxy.empty()) {
    settings.dialer = component::dialer::NewDialer({});
  } else {
    settings.dialer = component::proxydialer::NewByName(dialer_proxy, std::move(tunnel));
  }
  settings.sync_system_time = write_to_system;
  if (write_to_system) settings.system_clock = platform::systemclock::MakeSystemClock();
  ReCreateService(std::move(executor), std::move(settings));
}

}  // namespace tarsel::ntp::ntp
