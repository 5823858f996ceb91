#pragma once
// Proxy: the wrapper every routable adapter lives in. It forwards the adapter's operations and
// adds what groups and the application judge a proxy by: an alive flag, the last ten measured
// delays, the same per test URL, the delay test itself and the proxy's JSON form.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapter/forwarding_adapter.h"
#include "common/queue/queue.h"
#include "constant/adapters.h"

namespace tarsel::adapter {

// Kept per proxy and per test URL.
inline constexpr size_t kDelayHistoryLength = 10;
// What LastDelayForTestUrl answers for a dead or untested proxy: the slowest possible.
inline constexpr uint16_t kUnknownDelay = 0xffff;

class Proxy final : public ForwardingAdapter<constant::Proxy> {
 public:
  explicit Proxy(std::shared_ptr<constant::ProxyAdapter> adapter);
  ~Proxy() override;

  // --- forwarded to the adapter (the rest by ForwardingAdapter) ---
  Error Close() override { return adapter_->Close(); }
  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override {
    return adapter_->DialContext(std::move(ctx), std::move(metadata));
  }
  constant::Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override {
    return adapter_->ListenPacketContext(std::move(ctx), std::move(metadata));
  }

  // --- delay state ---
  std::shared_ptr<constant::ProxyAdapter> Adapter() const override { return adapter_; }
  bool Alive() const { return alive_.load(); }
  bool AliveForTestUrl(const std::string& url) const override;
  std::vector<constant::DelayHistory> DelayHistory() const override;
  std::map<std::string, constant::ProxyState> ExtraDelayHistories() const override;
  uint16_t LastDelayForTestUrl(const std::string& url) const override;
  // Measures one HEAD exchange with `url` through the adapter and records the outcome.
  constant::Task<Result<uint16_t>> URLTest(context::ContextPtr ctx, std::string url,
                                           common::utils::IntRanges<uint16_t> expected) override;

  // The adapter's JSON object with the wrapper's keys set, keys in ascending order.
  std::string MarshalJSON() const override;

 private:
  struct UrlState {
    std::atomic<bool> alive{true};
    common::queue::Queue<constant::DelayHistory> history{kDelayHistoryLength};
  };

  // Measures without recording: the delay and whether the status was expected.
  struct Measured {
    uint16_t delay = 0;
    bool accepted = false;
  };
  constant::Task<Result<Measured>> Measure(context::ContextPtr ctx, const std::string& url,
                                           const common::utils::IntRanges<uint16_t>& expected);
  void Record(const std::string& url, bool ok, bool accepted, uint16_t delay);
  std::shared_ptr<UrlState> FindState(const std::string& url) const;
  std::shared_ptr<UrlState> StateFor(const std::string& url);

  std::atomic<bool> alive_{true};
  common::queue::Queue<constant::DelayHistory> history_{kDelayHistoryLength};
  mutable std::mutex extra_mu_;  // entries are created once and never removed
  std::map<std::string, std::shared_ptr<UrlState>> extra_;
};

std::shared_ptr<Proxy> NewProxy(std::shared_ptr<constant::ProxyAdapter> adapter);

}  // namespace tarsel::adapter
