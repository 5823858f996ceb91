/*
 * Posts the new-period and quick-login requests, and turns the opening of the dashboard, failures
 * included, into a single toast.
 */
#include "app/screens/account/me_page_actions.h"

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/panel/panel_client.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {

QCoro::Task<> startNewPeriod(panel::PanelClient& client) {
  co_await client.request(QByteArray("POST"), QStringLiteral("/api/v1/user/newPeriod"));
}

QCoro::Task<QString> getQuickLoginUrl(panel::PanelClient& client) {
  panel::Json body = panel::Json::object();
  body["redirect"] = "dashboard";
  const panel::Json data = co_await client.request(
      QByteArray("POST"), QStringLiteral("/api/v1/user/getQuickLoginUrl"), std::move(body));
  co_return data.is_null() ? QString() : panel::jsonText(&data);
}

// openUrl is taken by value so that it lives in the coroutine's frame and is still there after the
// request suspends.
QCoro::Task<PageToast> openWebDashboard(panel::PanelClient& client,
                                        std::function<bool(const QString&)> openUrl) {
  try {
    const QString address = co_await getQuickLoginUrl(client);
    // An empty address skips openUrl altogether and ends in the same error toast as a browser that
    // refused.
    const bool opened = !address.isEmpty() && openUrl(address);
    if (opened) {
      co_return PageToast{shell::pickText(QStringLiteral("已在浏览器打开"),
                                          QStringLiteral("Opened in your browser")),
                          false};
    }
    co_return PageToast{shell::pickText(QStringLiteral("无法打开浏览器"),
                                        QStringLiteral("Couldn't open the browser")),
                        true};
  } catch (const std::exception& failure) {
    co_return PageToast{shell::errorText(failure), true};
  }
}

}  // namespace nerovik::account
