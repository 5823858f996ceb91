#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_records.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// The refusals of a connect for want of a usable plan, in the interface language; a text of the
// other language is not one.
bool isPlanMessage(const QString& text);

// The way into buying: decides whether this user may buy or renew a plan and with which
// periods, says why not, and otherwise opens the buy dialog and then the confirm-order page.
class PurchaseGate {
 public:
  // The current plan id (0 without a plan) and the plan with an id: from the plans list, else
  // asked of the panel; none when neither has it. A failure passes on.
  using CurrentPlanId = std::function<std::int64_t()>;
  using FindPlan = std::function<QCoro::Task<std::optional<panel::Plan>>(std::int64_t id)>;

  PurchaseGate(PurchaseHost& host, CurrentPlanId currentPlanId, FindPlan findPlan);
  ~PurchaseGate();
  PurchaseGate(const PurchaseGate&) = delete;
  PurchaseGate& operator=(const PurchaseGate&) = delete;

  // A plan at hand (a plan card's buy button).
  QCoro::Task<> openBuyDialog(panel::Plan plan, std::optional<panel::PlanPeriod> preferred = {});
  // A plan named by id, for renewing or a traffic reset ("reset_price"): switches to the Plans
  // tab first; a plan id of 0 or less stops there. Never fails: errors become toasts.
  QCoro::Task<> openPlanPurchase(std::int64_t planId, std::optional<QString> periodKey = {});
  // A plan refusal gets "续费"/"Renew" (with a plan) or "购买"/"Buy"; other texts a retry when
  // one is given, else a plain error toast.
  void showErrorWithAction(const QString& message, std::function<void()> onRetry = {});

 private:
  PurchaseHost& host_;
  CurrentPlanId currentPlanId_;
  FindPlan findPlan_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Home page's connect button: a refusal for want of a plan offers renewing or buying; any
// other refusal the classifier's actions, with connecting again as the retry.
class HomePageActions {
 public:
  using Toggle = std::function<QCoro::Task<std::optional<QString>>()>;

  HomePageActions(Toggle toggle, PurchaseGate& gate, PurchaseHost& host);
  ~HomePageActions();
  HomePageActions(const HomePageActions&) = delete;
  HomePageActions& operator=(const HomePageActions&) = delete;

  QCoro::Task<> connect();

 private:
  Toggle toggle_;
  PurchaseGate& gate_;
  PurchaseHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::purchase
