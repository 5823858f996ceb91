/*
 * Guards the way from a refused connect or a buy button to the checkout page. A purchase by id
 * switches to the Plans tab, looks the plan up and then joins the route of a plan at hand: check
 * for a block, choose a period, show the dialog, open the checkout. Error toasts lead back into
 * that route through their buttons. Coroutines and toast callbacks can outlast the object that
 * started them, so each holds a weak pointer to alive_ and tests it before touching members again.
 */
#include "app/screens/purchase/purchase_gate.h"

#include <exception>

#include "app/screens/purchase/plan_rules.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

// Compares whole strings, so these texts must stay identical to the ones the connect refusal uses.
// A changed character on one side would turn the Renew or Buy offer into an ordinary error.
bool isPlanMessage(const QString& text) {
  return text == pickText(QStringLiteral("暂无可用套餐，请先购买"),
                          QStringLiteral("No active plan, please buy one first")) ||
         text == pickText(QStringLiteral("套餐已到期，请先续费"),
                          QStringLiteral("Your plan has expired, please renew first")) ||
         text == pickText(QStringLiteral("流量已用完，请先续费"),
                          QStringLiteral("Your traffic is used up, please renew first"));
}

PurchaseGate::PurchaseGate(PurchaseHost& host, CurrentPlanId currentPlanId, FindPlan findPlan)
    : host_(host), currentPlanId_(std::move(currentPlanId)), findPlan_(std::move(findPlan)) {}

PurchaseGate::~PurchaseGate() = default;

QCoro::Task<> PurchaseGate::openBuyDialog(panel::Plan plan,
                                          std::optional<panel::PlanPeriod> preferred) {
  const std::int64_t currentPlanId = currentPlanId_();
  if (const std::optional<PlanBlock> block = planBlockFor(plan, currentPlanId)) {
    host_.showToast(planBlockMessage(*block), true);
    co_return;
  }
  std::vector<panel::PlanPrice> forSale = periodsForSale(plan, currentPlanId);
  // The selected price is a copy, so moving forSale into the request below leaves it valid.
  const std::optional<panel::PlanPrice> selected = initialPrice(forSale, preferred);
  if (!selected) co_return;
  std::weak_ptr<bool> alive = alive_;
  auto dialog = host_.openBuyDialog({plan, std::move(forSale), *selected, currentPlanId});
  const std::optional<PurchaseChoice> choice = co_await std::move(dialog);
  // The gate may have been destroyed while the dialog was open, and host_ is reached through it. A
  // dialog closed without a choice ends here as well.
  if (alive.expired() || !choice) co_return;
  host_.openCheckout(plan, *choice);
}

QCoro::Task<> PurchaseGate::openPlanPurchase(std::int64_t planId,
                                             std::optional<QString> periodKey) {
  host_.switchToPlans();
  if (planId <= 0) co_return;
  std::weak_ptr<bool> alive = alive_;
  std::optional<panel::Plan> plan;
  try {
    auto finding = findPlan_(planId);
    plan = co_await std::move(finding);
  } catch (const std::exception& error) {
    if (!alive.expired()) host_.showToast(shell::userErrorText(error), true);
    co_return;
  }
  if (alive.expired() || !plan) co_return;
  // Read only after the lookup, as the user's plan may have changed during the wait.
  const std::int64_t currentPlanId = currentPlanId_();
  const std::optional<panel::PlanPeriod> period =
      periodKey ? periodForKey(*periodKey) : std::nullopt;
  // Without a period key, period is empty and differs from resetPrice, so a current plan that is
  // not renewable is refused here. This comes before openBuyDialog, which would offer such a
  // plan's traffic reset instead.
  if (currentPlanId > 0 && plan->id == currentPlanId && !plan->renew &&
      period != panel::PlanPeriod::resetPrice) {
    host_.showToast(planBlockMessage(PlanBlock::notRenewable), true);
    co_return;
  }
  auto opening = openBuyDialog(*plan, period);
  co_await std::move(opening);
}

void PurchaseGate::showErrorWithAction(const QString& message, std::function<void()> onRetry) {
  if (!isPlanMessage(message)) {
    if (onRetry)
      host_.showActionToast(message, pickText(QStringLiteral("重试"), QStringLiteral("Retry")),
                            std::move(onRetry));
    else
      host_.showToast(message, true);
    return;
  }
  const bool hasPlan = currentPlanId_() > 0;
  const QString label = hasPlan ? pickText(QStringLiteral("续费"), QStringLiteral("Renew"))
                                : pickText(QStringLiteral("购买"), QStringLiteral("Buy"));
  std::weak_ptr<bool> alive = alive_;
  host_.showActionToast(message, label, [this, alive] {
    if (alive.expired()) return;  // the page that showed the toast is gone
    // Read again: the plan may have changed while the toast was shown.
    const std::int64_t planId = currentPlanId_();
    if (planId > 0)
      openPlanPurchase(planId);
    else
      host_.switchToPlans();
  });
}

HomePageActions::HomePageActions(Toggle toggle, PurchaseGate& gate, PurchaseHost& host)
    : toggle_(std::move(toggle)), gate_(gate), host_(host) {}

HomePageActions::~HomePageActions() = default;

QCoro::Task<> HomePageActions::connect() {
  std::weak_ptr<bool> alive = alive_;
  auto toggling = toggle_();
  const std::optional<QString> reason = co_await std::move(toggling);
  if (!reason || alive.expired()) co_return;
  if (isPlanMessage(*reason)) {
    // No retry is passed, because a plan message gets a Renew or Buy button and never uses one.
    gate_.showErrorWithAction(*reason);
    co_return;
  }
  host_.showActionableError(
      *reason,
      [this, alive] {
        if (!alive.expired()) connect();
      },
      true);
}

}  // namespace nerovik::purchase
