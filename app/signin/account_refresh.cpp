/*
 * Runs the account refresh as coroutines built on one another: the panel refresh comes first, and
 * the import then takes the subscription from the notifier's state, not from a return value. The
 * two outer operations catch standard exceptions and answer with a text, while refreshSubscription
 * lets them through to its caller.
 */
#include "app/signin/account_refresh.h"

#include "app/panel/panel_notifier.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::signin {

AccountRefresh::AccountRefresh(panel::PanelNotifier& notifier, ImportSubscription import,
                               std::function<void()> invalidateServerRates)
    : notifier_(notifier),
      import_(std::move(import)),
      invalidateServerRates_(std::move(invalidateServerRates)) {}

QCoro::Task<std::optional<QString>> AccountRefresh::refreshPanelData(bool andSubscription) {
  std::optional<QString> failure;
  try {
    auto refreshing = notifier_.refresh();
    co_await std::move(refreshing);
  } catch (const std::exception& error) {
    failure = shell::errorText(error);
  }
  // A failed panel refresh answers with its own text and does not start the chain.
  if (failure || !andSubscription) co_return failure;
  auto chained = refreshAccountAndSubscription();
  co_return co_await std::move(chained);
}

QCoro::Task<std::optional<QString>> AccountRefresh::refreshAccountAndSubscription() {
  std::optional<shell::ErrorInfo> failure;
  try {
    auto refreshing = notifier_.refresh();
    co_await std::move(refreshing);
    // A signed-out state skips the import and still counts as success.
    if (notifier_.state().status == records::AuthStatus::loggedIn) {
      auto importing = refreshSubscription();
      co_await std::move(importing);
      // Reached only when the import did not throw, so a failed import leaves the rates alone.
      if (invalidateServerRates_) invalidateServerRates_();
    }
  } catch (const std::exception& error) {
    failure = shell::classifyError(error, shell::NvErrorStage::subscription);
  }
  if (!failure) co_return std::nullopt;
  co_return failure->remember([](const QString& message) {
    return shell::pickText(QStringLiteral("刷新失败：") + message,
                           QStringLiteral("Refresh failed: ") + message);
  });
}

QCoro::Task<> AccountRefresh::refreshSubscription() {
  if (!notifier_.state().subscription) {
    auto refreshing = notifier_.refresh();
    co_await std::move(refreshing);
  }
  const std::optional<panel::UserSubscription> subscription = notifier_.state().subscription;
  if (!subscription || !import_ || !*import_) co_return;
  // Both the subscription and the shared pointer are local copies: the import receives a
  // reference, and its function object must stay alive until the await ends.
  const ImportSubscription import = import_;
  auto importing = (*import)(*subscription);
  co_await std::move(importing);
}

}  // namespace nerovik::signin
