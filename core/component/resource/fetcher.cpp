/*
 * Supplies the real clock and works out the refresh loop's waits: FirstWait says when held content
 * falls due, and ShortenByBackoff brings a wait forward after failures.
 */
#include "component/resource/fetcher.h"

namespace tarsel::component::resource {

namespace {

constant::Task<bool> TimerSleep(context::ContextPtr life, Duration d) {
  if (life->Err()) co_return false;
  if (d <= Duration::zero()) co_return true;
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, d);
  // The cancel is posted to the timer's executor because a steady_timer must not be touched from
  // two threads at once. The callback shares ownership, so a late cancel still finds the timer
  // alive.
  auto stop = life->AfterFunc(
      [timer, executor] { boost::asio::post(executor, [timer] { timer->cancel(); }); });
  auto waited = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  stop();
  co_return !std::get<0>(waited) && !life->Err();
}

}  // namespace

FetcherClock RealClock() {
  return FetcherClock{[] { return std::chrono::system_clock::now(); }, TimerSleep};
}

void SetUpBackoff(slowdown::Backoff& backoff, Duration interval) {
  backoff.Factor = 2;
  backoff.Jitter = false;
  backoff.Min = std::min<Duration>(interval, std::chrono::seconds(10));
  backoff.Max = interval;
}

Duration FirstWait(Duration interval, SystemTime updated_at, SystemTime now) {
  if (updated_at == SystemTime{}) return Duration::min();
  const Duration elapsed = now - updated_at;
  // With a 1 h interval, an update 10 min ago gives 50 min and one 2 h ago gives -1 h, which Sleep
  // does not wait for. An update time in the future gives the plain interval.
  return std::min(interval, interval - elapsed);
}

Duration ShortenByBackoff(Duration wait, const slowdown::Backoff& backoff) {
  const uint64_t attempts = backoff.attempt.load();
  if (attempts == 0) return wait;
  return std::min(wait, backoff.ForAttempt(static_cast<double>(attempts)));
}

}  // namespace tarsel::component::resource
