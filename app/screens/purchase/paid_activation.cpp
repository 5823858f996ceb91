/*
 * Polls after a payment until the order is completed or the account shows the purchase, then
 * settles on a phase and an error text. refresh() is the only place that changes phase_ and
 * error_, and it reports through changed_ once at the start and once at the end. Since it is
 * suspended at each wait, run_ and alive_ tell it afterwards whether its result is still wanted.
 */
#include "app/screens/purchase/paid_activation.h"

#include <exception>
#include <utility>

#include "app/runtime/sleep.h"
#include "app/shell/classify_error.h"

namespace nerovik::purchase {
namespace {

std::int64_t trafficUsed(const panel::UserSubscription& subscription) {
  return subscription.u + subscription.d;
}

}  // namespace

bool subscriptionReflectsPurchase(const std::optional<panel::UserSubscription>& current,
                                  const std::optional<panel::UserSubscription>& previous,
                                  const QString& periodKey, std::int64_t planId) {
  if (!current) return false;
  // A top-up is accepted as soon as there is any subscription, without a comparison; so is a
  // purchase that names neither plan nor period.
  if (periodKey == u"deposit" || (planId <= 0 && periodKey.isEmpty())) return true;
  if (!previous) return !(planId > 0 && current->planId != planId);
  // Usage falling from 80 to 0 shows the reset, and staying at 80 does not. If it was 0 before and
  // after, usage can't tell, so a changed allowance decides.
  if (periodKey == u"reset_price") {
    const std::int64_t used = trafficUsed(*current);
    if (used < trafficUsed(*previous)) return true;
    if (used != 0) return false;
    return current->transferEnable != previous->transferEnable;
  }
  if (planId > 0 && current->planId != planId) return false;
  if (current->planId != previous->planId) return true;
  // For the same plan the expiry must move later: from 1 March to 1 April counts, an unchanged
  // date does not, whatever the traffic says.
  if (current->expiredAt) return !previous->expiredAt || *current->expiredAt > *previous->expiredAt;
  if (previous->expiredAt || trafficUsed(*current) < trafficUsed(*previous)) return true;
  return current->transferEnable != previous->transferEnable;
}

PaidActivationState::PaidActivationState(QString tradeNo,
                                         std::optional<panel::UserSubscription> previous,
                                         std::int64_t planId, QString periodKey, Services services,
                                         std::function<void()> changed)
    : tradeNo_(std::move(tradeNo)),
      previous_(std::move(previous)),
      planId_(planId),
      periodKey_(std::move(periodKey)),
      services_(std::move(services)),
      changed_(std::move(changed)) {}

PaidActivationState::~PaidActivationState() {
  *alive_ = false;
}

bool PaidActivationState::retryShown() const {
  return phase_ == Phase::provisioning || phase_ == Phase::failed ||
         (phase_ == Phase::active && error_.has_value());
}

QCoro::Task<> PaidActivationState::refresh() {
  auto alive = alive_;
  const std::uint64_t run = ++run_;
  // alive is a copy held by the coroutine, so it can be read after the object is gone. It must be
  // tested first, because run_ is a member. The test is repeated after each wait, before members
  // are used again.
  const auto current = [&] { return *alive && run_ == run; };
  phase_ = Phase::checking;
  error_.reset();
  changed_();

  bool refreshed = false;
  std::optional<QString> lastError;
  bool done = false;
  // The first check runs at once and only later ones wait, so eight checks hold seven pauses, 17.5
  // s in all plus the time of the requests.
  for (int check = 0; check < kChecks && !done; ++check) {
    if (check > 0) co_await runtime::sleepFor(kPollInterval);
    if (!current()) co_return;
    bool completed = false;
    if (!tradeNo_.isEmpty()) {
      try {
        auto asking = services_.orderStatus(tradeNo_);
        completed = co_await std::move(asking) == 3;
      } catch (const std::exception&) {
        // Counts as not completed yet.
      }
      if (!current()) co_return;
    }
    try {
      auto refreshing = services_.refreshPanel();
      co_await std::move(refreshing);
      refreshed = true;
      lastError.reset();
    } catch (const std::exception& failure) {
      lastError = shell::userErrorText(failure);
    }
    if (!current()) co_return;
    // A completed order is enough even if the panel refresh failed. The comparison needs at least
    // one successful refresh in this run, or it would judge old data.
    done = completed || (refreshed && subscriptionReflectsPurchase(services_.currentSubscription(),
                                                                   previous_, periodKey_, planId_));
  }
  if (done) {
    // The purchase has already taken effect, so a failure here leaves the phase active and only
    // adds the error, for which retryShown() offers another try.
    try {
      auto refreshing = services_.refreshSubscription();
      co_await std::move(refreshing);
    } catch (const std::exception& failure) {
      lastError = shell::userErrorText(failure);
    }
    if (!current()) co_return;
    phase_ = Phase::active;
  } else {
    // Failed means that every panel refresh threw; one success among the eight gives provisioning,
    // though the error of a later check may still be shown.
    phase_ = refreshed || !lastError ? Phase::provisioning : Phase::failed;
  }
  error_ = lastError;
  changed_();
}

}  // namespace nerovik::purchase
