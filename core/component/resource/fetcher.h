#pragma once
// Fetcher: the content of one provider. It loads the content when the provider starts, keeps it
// fresh (a timer with back-off for downloads, a file watcher for local files), recognises
// unchanged content by its MD5 digest, turns new content into the provider's value and keeps a
// local copy of downloaded content. Generic over the value: proxy providers hold a proxy list,
// rule-set providers a rule set.
//
// Every acceptance of content runs under one lock (LoadBuf); downloads run outside it. Any
// failure leaves the value, the digest and the update time as they were.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/errors/result.h"
#include "common/utils/hash.h"
#include "component/resource/vehicle.h"
#include "component/slowdown/slowdown.h"
#include "context/cancel/context.h"
#include "log/log.h"
#include "platform/filewatch/file_watch.h"

namespace tarsel::component::resource {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// What the refresh loop reads the time from and how it waits; tests put a fake one in.
struct FetcherClock {
  std::function<SystemTime()> Now;
  // Waits `d` (at once when not positive); false when `life` ended first.
  std::function<constant::Task<bool>(context::ContextPtr life, Duration d)> Sleep;
};

// The system clock and a steady timer.
FetcherClock RealClock();

// One entry of the rule bundle, read whole, with its modification time.
struct BundleContent {
  std::string bytes;
  SystemTime modified{};
};
// Reads the entry that seeds a provider whose local copy is missing or unusable.
using BundleOpener = std::function<Result<BundleContent>()>;

// The back-off of a refresh interval: factor 2, from the smaller of the interval and 10 s up to
// the interval.
void SetUpBackoff(slowdown::Backoff& backoff, Duration interval);

// The first wait of the refresh loop: the interval minus the time since the last update, never
// more than the interval; negative when there was no update yet.
Duration FirstWait(Duration interval, SystemTime updated_at, SystemTime now);
// `wait`, or the back-off of the failures so far when that is shorter.
Duration ShortenByBackoff(Duration wait, const slowdown::Backoff& backoff);

template <class V>
class Fetcher : public std::enable_shared_from_this<Fetcher<V>> {
 public:
  using Parser = std::function<Result<V>(const std::string& content)>;
  using OnUpdate = std::function<void(const V& value)>;

  struct Loaded {
    std::optional<V> value;  // empty when unchanged
    bool same = false;
  };

  Fetcher(std::string name, Duration interval, std::shared_ptr<Vehicle> vehicle, Parser parser,
          OnUpdate on_update, FetcherClock clock = RealClock())
      : name_(std::move(name)),
        interval_(interval),
        vehicle_(std::move(vehicle)),
        parser_(std::move(parser)),
        on_update_(std::move(on_update)),
        clock_(std::move(clock)) {
    auto [life, cancel] =
        context::cancel::Context::WithCancel(context::cancel::Context::Background());
    life_ = life;
    cancel_ = cancel;
    SetUpBackoff(backoff_, interval_);
  }
  ~Fetcher() { Close(); }

  const std::string& Name() const { return name_; }
  VehicleType Type() const { return vehicle_->Type(); }
  const std::shared_ptr<Vehicle>& GetVehicle() const { return vehicle_; }
  SystemTime UpdatedAt() const {
    std::lock_guard lock(state_mu_);
    return updated_at_;
  }
  uint64_t FailedAttempts() const { return backoff_.attempt.load(); }
  // Set before Initial; none: no bundle.
  void SetBundle(BundleOpener bundle) { bundle_ = std::move(bundle); }

  // The first load (local copy first, then the vehicle) and the start of refreshing.
  constant::Task<Result<std::optional<V>>> Initial() {
    executor_ = co_await boost::asio::this_coro::executor;
    const std::string path = vehicle_->Path();
    std::error_code ec;
    const auto file_time = std::filesystem::last_write_time(path, ec);
    if (!ec) {
      // An unreadable copy counts as one that does not parse: the vehicle is tried next.
      Result<std::string> bytes = ReadWholeFile(path);
      const SystemTime modified = std::chrono::file_clock::to_sys(file_time);
      Result<Loaded> loaded = Error::New("unreadable");
      if (bytes.ok()) {
        // The digest first: the text itself moves into the load, not a copy of it.
        const common::utils::HashType hash = common::utils::MakeHash(*bytes);
        loaded = LoadBuf(std::move(*bytes), hash, false);
      }
      SetUpdatedAt(modified);
      if (loaded.ok()) {
        const bool force = clock_.Now() - modified > interval_;
        if (Error err = StartPullLoop(force)) co_return err;
        co_return std::move(loaded->value);
      }
    }
    if (bundle_) {
      if (std::optional<V> seeded = LoadFromBundle()) {
        if (Error err = StartPullLoop(false)) co_return err;
        co_return std::move(seeded);
      }
    }
    Result<Loaded> updated = co_await Update();
    if (Error err = StartPullLoop(false)) co_return err;
    if (!updated.ok()) co_return updated.error();
    co_return std::move(updated->value);
  }

  // Reads the vehicle now and loads what it gives.
  constant::Task<Result<Loaded>> Update() {
    Result<Vehicle::Content> content = co_await vehicle_->Read(life_, Hash());
    if (!content.ok()) {
      backoff_.AddAttempt();
      co_return content.error();
    }
    // A watched local file is never rewritten by its own update.
    co_return LoadBuf(std::move(content->bytes), content->hash,
                      vehicle_->Type() != VehicleType::File);
  }

  // Loads content handed in from outside as if it had been fetched, and keeps it as the copy.
  Result<Loaded> SideUpdate(const std::string& content) {
    return LoadBuf(content, common::utils::MakeHash(content), true);
  }

  // Ends refreshing; a load in progress is not waited for.
  void Close() {
    if (cancel_) cancel_();
    std::unique_ptr<platform::filewatch::Watcher> watcher;
    {
      std::lock_guard lock(state_mu_);
      watcher = std::move(watcher_);
    }
  }

 private:
  common::utils::HashType Hash() const {
    std::lock_guard lock(state_mu_);
    return hash_;
  }
  void SetUpdatedAt(SystemTime t) {
    std::lock_guard lock(state_mu_);
    updated_at_ = t;
  }

  Result<Loaded> LoadBuf(std::optional<std::string> content, common::utils::HashType hash,
                         bool write) {
    std::lock_guard load_lock(load_mu_);
    const SystemTime now = clock_.Now();
    if (hash == Hash()) {
      if (write) {
        std::error_code ignored;
        std::filesystem::last_write_time(vehicle_->Path(),
                                         std::filesystem::file_time_type::clock::now(), ignored);
      }
      SetUpdatedAt(now);
      backoff_.Reset();
      return Loaded{std::nullopt, true};
    }
    // A 304 answer while the held content changed in between: nothing to load.
    if (!content) return Loaded{std::nullopt, true};
    Result<V> value = parser_(*content);
    if (!value.ok()) {
      backoff_.AddAttempt();
      return value.error();
    }
    backoff_.Reset();
    if (write) {
      if (Error err = vehicle_->Write(*content)) return err;
    }
    {
      std::lock_guard lock(state_mu_);
      updated_at_ = now;
      hash_ = hash;
    }
    if (on_update_) on_update_(*value);
    return Loaded{std::move(*value), false};
  }

  // The bundle's entry, parsed like fetched content and kept as the local copy; none (and a
  // warning) when anything fails, so that the content is downloaded instead.
  std::optional<V> LoadFromBundle() {
    Result<BundleContent> entry = bundle_();
    Result<Loaded> loaded = entry.ok()
                                ? LoadBuf(entry->bytes, common::utils::MakeHash(entry->bytes), true)
                                : Result<Loaded>(entry.error());
    if (!loaded.ok() || !loaded->value) {
      const std::string why = loaded.ok() ? "unchanged content" : loaded.error().text();
      log::Warnln("[Provider] %s read bundle file error: %s", name_, why);
      return std::nullopt;
    }
    SetUpdatedAt(entry->modified);
    log::Infoln("[Provider] %s extract successful from bundle file", name_);
    return std::move(loaded->value);
  }

  constant::Task<void> UpdateWithLog() {
    Result<Loaded> loaded = co_await Update();
    if (!loaded.ok()) {
      log::Errorln("[Provider] %s pull error: %s", name_, loaded.error().text());
    } else if (loaded->same) {
      log::Debugln("[Provider] %s's content doesn't change", name_);
    } else {
      log::Infoln("[Provider] %s's content update", name_);
    }
  }

  Error StartPullLoop(bool force) {
    if (vehicle_->Type() != VehicleType::File) {
      if (interval_ > Duration::zero()) {
        boost::asio::co_spawn(executor_, PullLoop(this->shared_from_this(), force),
                              boost::asio::detached);
      }
      return {};
    }
    std::weak_ptr<Fetcher> weak = this->shared_from_this();
    auto executor = executor_;
    std::error_code ec;
    auto watcher = platform::filewatch::Watch(
        vehicle_->Path(),
        [weak, executor] {
          boost::asio::post(executor, [weak, executor] {
            if (auto self = weak.lock()) {
              boost::asio::co_spawn(executor, UpdateOnce(self), boost::asio::detached);
            }
          });
        },
        platform::filewatch::kDefaultDelay, ec);
    if (!watcher) return Error::New(ec.message());
    std::lock_guard lock(state_mu_);
    if (life_->Err()) return {};  // closed meanwhile
    watcher_ = std::move(watcher);
    return {};
  }

  static constant::Task<void> UpdateOnce(std::shared_ptr<Fetcher> self) {
    if (self->life_->Err()) co_return;
    co_await self->UpdateWithLog();
  }

  static constant::Task<void> PullLoop(std::shared_ptr<Fetcher> self, bool force) {
    Duration wait = FirstWait(self->interval_, self->UpdatedAt(), self->clock_.Now());
    if (force) {
      log::Warnln("[Provider] %s not updated for a long time, force refresh", self->name_);
      // The first wait is not computed again: the timed refresh follows at once.
      co_await self->UpdateWithLog();
    }
    wait = ShortenByBackoff(wait, self->backoff_);
    for (;;) {
      const bool waited = co_await self->clock_.Sleep(self->life_, wait);
      if (!waited) co_return;
      co_await self->UpdateWithLog();
      wait = ShortenByBackoff(self->interval_, self->backoff_);
    }
  }

  const std::string name_;
  const Duration interval_;
  const std::shared_ptr<Vehicle> vehicle_;
  const Parser parser_;
  const OnUpdate on_update_;
  const FetcherClock clock_;
  context::ContextPtr life_;
  context::cancel::CancelFunc cancel_;
  boost::asio::any_io_executor executor_;
  slowdown::Backoff backoff_;
  BundleOpener bundle_;

  std::mutex load_mu_;           // serialises LoadBuf
  mutable std::mutex state_mu_;  // hash_, updated_at_, watcher_
  common::utils::HashType hash_;
  SystemTime updated_at_{};
  std::unique_ptr<platform::filewatch::Watcher> watcher_;
};

}  // namespace tarsel::component::resource
