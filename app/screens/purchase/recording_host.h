#pragma once
// The purchase tests' screens: records what the flows asked of them and answers the dialogs as
// scripted.

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase::testing {

class RecordingHost final : public PurchaseHost {
 public:
  struct ActionToast {
    QString text;
    QString label;
    std::function<void()> action;
  };
  std::vector<QString> toasts;
  std::vector<QString> errorToasts;
  std::optional<ActionToast> actionToast;
  std::vector<QString> actionableErrors;
  int plansTabOpened = 0;
  std::vector<BuyDialogRequest> dialogs;
  std::optional<PurchaseChoice> dialogChoice;
  std::vector<std::int64_t> checkouts;
  std::vector<ConfirmDialog> confirmations;
  // Answers of the confirmation dialogs in turn; none left: declined.
  std::deque<bool> confirmAnswers;
  // Runs while a confirmation is open (the panel changes meanwhile).
  std::function<void()> whileConfirming;

  void showToast(const QString& text, bool error) override {
    (error ? errorToasts : toasts).push_back(text);
  }
  void showActionToast(const QString& text, const QString& label,
                       std::function<void()> action) override {
    actionToast = ActionToast{text, label, std::move(action)};
  }
  void showActionableError(const QString& text, std::function<void()>, bool) override {
    actionableErrors.push_back(text);
  }
  void switchToPlans() override { ++plansTabOpened; }
  QCoro::Task<std::optional<PurchaseChoice>> openBuyDialog(BuyDialogRequest request) override {
    dialogs.push_back(std::move(request));
    co_return dialogChoice;
  }
  QCoro::Task<bool> showConfirmDialog(ConfirmDialog dialog) override {
    confirmations.push_back(std::move(dialog));
    if (whileConfirming) whileConfirming();
    if (confirmAnswers.empty()) co_return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    co_return answer;
  }
  struct BillQuestion {
    panel::Order bill;
    std::int64_t feeCents = 0;
  };
  std::vector<BillQuestion> billQuestions;
  // Answers of the bill confirmations in turn; none left: declined.
  std::deque<bool> billAnswers;

  QCoro::Task<bool> showBillConfirmation(const panel::Order& bill, std::int64_t feeCents) override {
    billQuestions.push_back({bill, feeCents});
    if (billAnswers.empty()) co_return false;
    const bool answer = billAnswers.front();
    billAnswers.pop_front();
    co_return answer;
  }
  std::vector<PaymentMethodSheet> sheets;
  // The key of the method tapped in the next sheet; none: the sheet is closed.
  std::optional<QString> sheetChoice;
  PaymentPages* pages = nullptr;
  std::vector<QString> activations;

  QCoro::Task<std::optional<PaymentMethod>> choosePaymentMethod(PaymentMethodSheet sheet) override {
    sheets.push_back(sheet);
    for (const auto& row : sheet.rows)
      if (sheetChoice && row.method.key() == *sheetChoice) co_return row.method;
    co_return std::nullopt;
  }
  PaymentPages& paymentPages() override { return *pages; }
  QCoro::Task<> showPaidActivation(QString periodKey, std::int64_t planId,
                                   QString tradeNo) override {
    activations.push_back(periodKey + u'/' + QString::number(planId) + u'/' + tradeNo);
    co_return;
  }
  void openCheckout(const panel::Plan& plan, const PurchaseChoice&) override {
    checkouts.push_back(plan.id);
  }
};

}  // namespace nerovik::purchase::testing
