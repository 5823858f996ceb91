/*
 * Turns a tap on an account row into an open panel, a confirmation question or a coroutine that
 * runs on its own. Panels go through show() and close(): open_ holds the key of the one shown, and
 * the getters, title() and the models follow it. The next period starts only from answer(true), so
 * a question must be set first. The coroutines are not awaited and end in a toast; before toasting
 * they check a weak reference to alive_, since this object may be destroyed while a request runs.
 * Views learn of state changes through the one signal changed().
 */
#include "app/screens/running/me_row_panels.h"

#include "app/panel/panel_notifier.h"
#include "app/screens/account/devices_request.h"
#include "app/screens/account/me_page_actions.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"
#include "app/signin/account_refresh.h"

namespace nerovik::account {
namespace {

using shell::pickText;

// A panel's model may still be bound by views that go with the closing dialog.
template <typename Model>
void disposeLater(std::unique_ptr<Model>& model) {
  // release() empties the pointer at once, so the getter returns null from here on, while the
  // object itself lives until the event loop deletes it.
  if (model) model.release()->deleteLater();
}

}  // namespace

// Members are initialised in declaration order: `sources` is moved from first, so the later
// initialisers must read sources_, and reminders_ needs reminderSettings_ to exist already.
MeRowPanels::MeRowPanels(Sources sources, QObject* parent)
    : QObject(parent),
      sources_(std::move(sources)),
      reminderSettings_(sources_.client, sources_.session),
      reminders_(std::make_unique<ReminderSettingsModel>(
          reminderSettings_, sources_.session, [this](const QString& text) {
            if (open_ == u"reminders" && sources_.toast) sources_.toast(text, true, {});
          })) {}

MeRowPanels::~MeRowPanels() = default;

// True means that the key belongs to this object, not that something was started: "refresh" tapped
// during a running refresh returns true and does nothing.
bool MeRowPanels::openRow(const QString& key) {
  if (key == u"devices" || key == u"reminders" || key == u"invite") {
    show(key);
    return true;
  }
  if (key == u"dashboard") {
    openWebDashboard();  // not awaited: it toasts its own outcome
    return true;
  }
  // Without the refresh chain both "refresh" and "newPeriod" are turned down like unknown keys.
  // startNewPeriod() uses sources_.refresh without a null check and relies on this line.
  if (sources_.refresh == nullptr) return false;
  if (key == u"refresh") {
    // refreshing_ is set before the coroutine first suspends, so a second tap already sees it.
    if (!refreshing_) refreshSubscription();
    return true;
  }
  if (key == u"newPeriod") {
    answer(false);  // a question still open is declined
    question_ = {
        {"title",
         pickText(QStringLiteral("提前开启新周期"), QStringLiteral("Start next period now"))},
        {"icon", QStringLiteral("data_usage")},
        {"message",
         pickText(QStringLiteral("立即开始下一个流量周期：已用流量清零，同时到期时间提前一个重置周"
                                 "期。确定开启吗？"),
                  QStringLiteral("Start the next traffic period now: used traffic resets to zero "
                                 "and the expiry date moves one period earlier. Continue?"))},
        {"confirmLabel", pickText(QStringLiteral("开启"), QStringLiteral("Start"))},
        {"cancelLabel", pickText(QStringLiteral("取消"), QStringLiteral("Cancel"))}};
    emit changed();
    return true;
  }
  return false;
}

// Opening the key that is already open also goes through close(), which gives a fresh model. For
// "reminders" no branch runs below: its model exists from construction, and the getter exposes it
// only while open_ has that key.
void MeRowPanels::show(const QString& key) {
  close();
  open_ = key;
  if (key == u"devices") {
    // The capture refers to the client itself, not to sources_, so the fetch does not depend on
    // this object, whose model can outlive it in disposeLater().
    devices_ = std::make_unique<ui::OnlineDevicesModel>(
        [&client = sources_.client] { return fetchDevices(client); });
    devices_->retry();
  } else if (key == u"invite") {
    // The site is read once per opening; a site that changes later is used the next time the panel
    // opens.
    const QString site = sources_.siteUrl ? sources_.siteUrl() : QString();
    invite_ = std::make_unique<InvitePanelModel>(
        sources_.client, site,
        InvitePanelModel::Actions{[toast = sources_.toast](const QString& text, bool error) {
                                    if (toast) toast(text, error, {});
                                  },
                                  sources_.copy,
                                  [&session = sources_.session] {
                                    session.refresh(true);  // not awaited: the page follows
                                  }});
  }
  emit changed();
}

QString MeRowPanels::title() const {
  if (open_ == u"devices") return pickText(QStringLiteral("在线设备"), QStringLiteral("Devices"));
  if (open_ == u"reminders")
    return pickText(QStringLiteral("邮件提醒"), QStringLiteral("Email reminders"));
  if (open_ == u"invite")
    return pickText(QStringLiteral("邀请好友"), QStringLiteral("Invite friends"));
  return {};
}

QString MeRowPanels::closeLabel() const {
  return pickText(QStringLiteral("关闭"), QStringLiteral("Close"));
}

// open_ is cleared and announced before the models go, so views hear of the closing while the
// models still exist. Called with nothing open, it emits no signal.
void MeRowPanels::close() {
  if (open_.isEmpty()) return;
  open_.clear();
  emit changed();
  disposeLater(devices_);
  disposeLater(invite_);
}

// The question is cleared before the period starts, so a second click finds it empty and returns:
// one question starts at most one period.
void MeRowPanels::answer(bool confirmed) {
  if (question_.isEmpty()) return;
  question_.clear();
  emit changed();
  if (confirmed) startNewPeriod();  // not awaited: it toasts its own outcome
}

QCoro::Task<> MeRowPanels::refreshSubscription() {
  std::weak_ptr<bool> alive = alive_;
  refreshing_ = true;
  emit changed();
  // Empty means success; otherwise it holds the text to show.
  std::optional<QString> failure;
  try {
    failure = co_await sources_.refresh->refreshAccountAndSubscription();
  } catch (...) {
    // An exception must also reset refreshing_, or the refresh row would ignore taps from then on.
    // It is rethrown into the task afterwards.
    if (!alive.expired()) {
      refreshing_ = false;
      emit changed();
    }
    throw;
  }
  if (alive.expired()) co_return;
  refreshing_ = false;
  emit changed();
  if (!failure) {
    if (sources_.toast)
      sources_.toast(pickText(QStringLiteral("订阅已更新"), QStringLiteral("Subscription updated")),
                     false, QStringLiteral("sync"));
  } else if (sources_.toastWithRetry) {
    // The retry may be clicked much later, so it checks again that this object exists and that no
    // other refresh was started in the meantime.
    sources_.toastWithRetry(*failure, [this, alive] {
      if (!alive.expired() && !refreshing_) refreshSubscription();
    });
  }
}

QCoro::Task<> MeRowPanels::startNewPeriod() {
  std::weak_ptr<bool> alive = alive_;
  try {
    // The qualifier is needed: the member function of the same name would hide the free one.
    co_await account::startNewPeriod(sources_.client);
  } catch (const std::exception& failure) {
    if (!alive.expired() && sources_.toast) sources_.toast(shell::errorText(failure), true, {});
    co_return;
  }
  const std::optional<QString> failure = co_await sources_.refresh->refreshPanelData(true);
  if (alive.expired() || !sources_.toast) co_return;
  const QString icon = QStringLiteral("data_usage");
  // By now the period has started either way. A failure here concerns only the reload of the panel
  // data, and the toast says just that.
  if (!failure) {
    sources_.toast(pickText(QStringLiteral("新周期已开启，流量已重置"),
                            QStringLiteral("New period started, traffic reset")),
                   false, icon);
  } else {
    sources_.toast(pickText(QStringLiteral("刷新订阅失败："),
                            QStringLiteral("Couldn't refresh the subscription: ")) +
                       *failure,
                   true, icon);
  }
}

QCoro::Task<> MeRowPanels::openWebDashboard() {
  std::weak_ptr<bool> alive = alive_;
  // Success and failure both come back as a text with an error flag, so one toast call serves
  // both.
  const PageToast toast = co_await account::openWebDashboard(sources_.client, sources_.openUrl);
  if (alive.expired() || !sources_.toast) co_return;
  sources_.toast(toast.text, toast.error, QStringLiteral("open_in_new"));
}

}  // namespace nerovik::account
