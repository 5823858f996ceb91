#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_records.h"

namespace nerovik::purchase {

// Whether the refreshed subscription already shows what was bought: a plan, a renewal, a
// traffic reset ("reset_price") or a top-up ("deposit").
bool subscriptionReflectsPurchase(const std::optional<panel::UserSubscription>& current,
                                  const std::optional<panel::UserSubscription>& previous,
                                  const QString& periodKey, std::int64_t planId);

// The page after a payment: checks, up to 8 times 2.5 s apart on the app clock, whether the
// order is completed or the account shows the purchase, then refreshes the subscription.
class PaidActivationState {
 public:
  enum class Phase { checking, provisioning, active, failed };

  struct Services {
    // The order's status number (3: completed).
    std::function<QCoro::Task<std::int64_t>(QString tradeNo)> orderStatus;
    // The panel state again; throws on failure.
    std::function<QCoro::Task<>()> refreshPanel;
    std::function<std::optional<panel::UserSubscription>()> currentSubscription;
    // The official subscription again; throws on failure.
    std::function<QCoro::Task<>()> refreshSubscription;
  };

  static constexpr std::chrono::milliseconds kPollInterval{2500};
  static constexpr int kChecks = 8;

  PaidActivationState(
      QString tradeNo, std::optional<panel::UserSubscription> previous, std::int64_t planId,
      QString periodKey, Services services, std::function<void()> changed = [] {});
  ~PaidActivationState();
  PaidActivationState(const PaidActivationState&) = delete;
  PaidActivationState& operator=(const PaidActivationState&) = delete;

  // One run; a newer run (the Retry button) silently ends an older one.
  QCoro::Task<> refresh();

  Phase phase() const { return phase_; }
  const std::optional<QString>& errorText() const { return error_; }
  // The subscription as the panel state holds it now.
  std::optional<panel::UserSubscription> currentSubscription() const {
    return services_.currentSubscription ? services_.currentSubscription() : std::nullopt;
  }
  // Retry is offered while not checking and the plan is not shown active without trouble.
  bool retryShown() const;

 private:
  QString tradeNo_;
  std::optional<panel::UserSubscription> previous_;
  std::int64_t planId_;
  QString periodKey_;
  Services services_;
  std::function<void()> changed_;
  Phase phase_ = Phase::checking;
  std::optional<QString> error_;
  std::uint64_t run_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::purchase
