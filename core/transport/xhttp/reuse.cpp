#include "transport/xhttp/reuse.h"

namespace tarsel::transport::xhttp {

namespace conn = common::net::conn;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int32_t kUnlimited = 1073741823;
}

struct ReuseManager::Entry {
  HttpTransportPtr transport;
  std::atomic<int32_t> open_usage{0};
  std::atomic<int32_t> left_requests{kUnlimited};
  std::atomic<int32_t> reuse_count{0};
  int32_t max_reuse_times = 0;
  // Clock::time_point{} means never.
  Clock::time_point unreusable_at{};
  std::atomic<bool> closed{false};
  SteadyNow now;

  bool Expired(Clock::time_point t) const {
    return unreusable_at != Clock::time_point{} && t > unreusable_at;
  }
  void CloseOnce() {
    if (closed.exchange(true)) return;
    transport->Close();
  }
  void Release() {
    int32_t left = --open_usage;
    if (left < 0) {
      open_usage = 0;
      left = 0;
    }
    if (left > 0) return;
    if (left_requests <= 0 || (max_reuse_times > 0 && reuse_count >= max_reuse_times) ||
        Expired(now())) {
      CloseOnce();
    }
  }
};

namespace {

class ReuseTransport final : public HttpTransport {
 public:
  explicit ReuseTransport(std::shared_ptr<ReuseManager::Entry> entry) : entry_(std::move(entry)) {}
  conn::Task<Result<ExchangePtr>> Open(Request req) override {
    conn::Task<Result<ExchangePtr>> opening = entry_->transport->Open(std::move(req));
    co_return co_await std::move(opening);
  }
  void Close() override {
    if (removed_.exchange(true)) return;
    entry_->Release();
  }

 private:
  std::shared_ptr<ReuseManager::Entry> entry_;
  std::atomic<bool> removed_{false};
};

}  // namespace

Result<std::shared_ptr<ReuseManager>> ReuseManager::New(const std::optional<ReuseConfig>& config,
                                                        std::function<HttpTransportPtr()> maker,
                                                        SteadyNow now) {
  if (!config) return std::shared_ptr<ReuseManager>();
  auto manager = config->ResolveManagerConfig();
  if (!manager) return manager.error();
  auto entry = config->ResolveEntryConfig();
  if (!entry) return entry.error();
  std::shared_ptr<ReuseManager> m(new ReuseManager());
  m->max_concurrency_ = manager->maxConcurrency.Rand();
  m->max_connections_ = manager->maxConnections.Rand();
  m->c_max_reuse_times_ = entry->cMaxReuseTimes;
  m->h_max_request_times_ = entry->hMaxRequestTimes;
  m->h_max_reusable_secs_ = entry->hMaxReusableSecs;
  m->maker_ = std::move(maker);
  m->now_ = now ? std::move(now) : SteadyNow([] { return Clock::now(); });
  return m;
}

void ReuseManager::CleanupLocked(Clock::time_point now) {
  std::vector<std::shared_ptr<Entry>> kept;
  for (auto& e : entries_) {
    if (e->closed) continue;
    if (e->open_usage == 0 && (e->left_requests <= 0 || e->Expired(now))) {
      e->CloseOnce();
      continue;
    }
    kept.push_back(e);
  }
  entries_.swap(kept);
}

std::shared_ptr<ReuseManager::Entry> ReuseManager::PickLocked() {
  std::shared_ptr<Entry> best;
  for (auto& e : entries_) {
    if (e->closed || e->left_requests <= 0) continue;
    if (e->max_reuse_times > 0 && e->reuse_count >= e->max_reuse_times) continue;
    if (max_concurrency_ > 0 && e->open_usage >= max_concurrency_) continue;
    if (!best || e->open_usage < best->open_usage) best = e;
  }
  return best;
}

HttpTransportPtr ReuseManager::GetTransport() {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  CleanupLocked(now);
  std::shared_ptr<Entry> entry;
  const bool create =
      entries_.empty() ||
      (max_connections_ > 0 && static_cast<int64_t>(entries_.size()) < max_connections_);
  if (!create) {
    entry = PickLocked();
    if (entry) ++entry->reuse_count;
  }
  if (!entry) {
    entry = std::make_shared<Entry>();
    entry->transport = maker_();
    entry->now = now_;
    if (h_max_request_times_.Max > 0) {
      entry->left_requests = static_cast<int32_t>(h_max_request_times_.Rand());
    }
    if (h_max_reusable_secs_.Max > 0) {
      entry->unreusable_at = now + std::chrono::seconds(h_max_reusable_secs_.Rand());
    }
    if (c_max_reuse_times_.Max > 0) {
      entry->max_reuse_times = static_cast<int32_t>(c_max_reuse_times_.Rand());
    }
    entries_.push_back(entry);
  }
  ++entry->open_usage;
  if (entry->left_requests > 0) --entry->left_requests;
  return std::make_shared<ReuseTransport>(entry);
}

Error ReuseManager::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& e : entries_)
    e->CloseOnce();
  entries_.clear();
  return {};
}

size_t ReuseManager::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace tarsel::transport::xhttp
