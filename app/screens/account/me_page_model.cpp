/*
 * Holds the account page's state and turns it into maps and lists that QML reads as properties.
 * Setters store what the application pushes in and emit changed, the one signal behind all
 * properties, upon which the getters build their texts and rows afresh. Input takes the opposite
 * way: taps and choices are passed to the callbacks in Actions and leave the stored account,
 * settings and update state untouched. A flipped switch therefore shows its new position only once
 * setSettings brings the new value back.
 */
#include "app/screens/account/me_page_model.h"

#include <QVariantMap>

#include "app/screens/account/me_page_figures.h"
#include "app/shell/app_build.h"
#include "app/shell/external_url.h"
#include "app/shell/store_new.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using shell::pickText;

// The common shape of every row. The switch and segmented helpers start from it and override
// control and chevron, so a key added here reaches all rows. Absent values become empty strings.
QVariantMap rowOf(const char* key, const char* icon, const QString& title,
                  const std::optional<QString>& value = std::nullopt,
                  const std::optional<QString>& highlight = std::nullopt, bool busy = false) {
  return {{"key", QString::fromLatin1(key)},
          {"icon", QString::fromLatin1(icon)},
          {"title", title},
          {"value", value.value_or(QString())},
          {"highlight", highlight.value_or(QString())},
          {"busy", busy},
          {"control", QString()},
          {"chevron", true}};
}

QVariantMap switchRowOf(const char* key, const char* icon, const QString& title, bool on) {
  QVariantMap row = rowOf(key, icon, title);
  row["control"] = QStringLiteral("switch");
  row["on"] = on;
  row["chevron"] = false;
  return row;
}

// The options keep the given order, and selected is passed on without a check against them.
QVariantMap segmentedRowOf(const char* key, const char* icon, const QString& title,
                           const QList<std::pair<QString, QString>>& options,
                           const QString& selected) {
  QVariantMap row = rowOf(key, icon, title);
  QVariantList items;
  for (const auto& [value, label] : options)
    items.append(QVariantMap{{"value", value}, {"label", label}});
  row["control"] = QStringLiteral("segmented");
  row["options"] = items;
  row["selected"] = selected;
  row["chevron"] = false;
  return row;
}

}  // namespace

// The now callback is required: sections and versionTapped call it unchecked, and an empty
// std::function throws when called. The other callbacks are tested first, so leaving one out
// disables its feature or hides its row or value.
MePageModel::MePageModel(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

// Stores all three parts before the signal, so a reader never sees a new user beside an old
// subscription. It emits without comparing, unlike the setters built on storeNew, which emit only
// when that returns true.
void MePageModel::setAccount(std::optional<panel::PanelUser> user,
                             std::optional<panel::UserSubscription> subscription,
                             panel::UserReminders reminders) {
  user_ = std::move(user);
  subscription_ = std::move(subscription);
  reminders_ = reminders;
  emit changed();
}

void MePageModel::setInviteRate(std::optional<double> rate) {
  inviteRate_ = rate;
  emit changed();
}

void MePageModel::setVersion(QString version) {
  version_ = std::move(version);
  emit changed();
}

void MePageModel::setRefreshing(bool refreshing) {
  if (shell::storeNew(refreshing_, refreshing)) emit changed();
}

void MePageModel::setSettings(Settings settings) {
  if (shell::storeNew(settings_, std::move(settings))) emit changed();
}

void MePageModel::setUpdateState(UpdateState update) {
  if (shell::storeNew(update_, std::move(update))) emit changed();
}

void MePageModel::setWide(bool wide) {
  if (shell::storeNew(wide_, wide)) emit changed();
}

QString MePageModel::planLineText() const {
  return planLine(subscription_);
}

QVariantList MePageModel::stats() const {
  QVariantList list;
  for (const AccountStat& stat : accountStats(user_, subscription_)) {
    list.append(QVariantMap{
        {"label", stat.label}, {"value", stat.value}, {"unit", stat.unit.value_or(QString())}});
  }
  return list;
}

// Built anew on each read with nothing cached; the rows present depend on the layout, the account,
// the callbacks and the time of the call.
QVariantList MePageModel::sections() const {
  QVariantList account;
  // The narrow layout alone gets the orders and notices rows, just as the wide one alone gets the
  // autoLaunch switch further down.
  if (!wide_) {
    account.append(rowOf("orders", "receipt_long",
                         pickText(QStringLiteral("订单记录"), QStringLiteral("Order history"))));
    account.append(
        rowOf("notices", "campaign", pickText(QStringLiteral("公告"), QStringLiteral("Notices"))));
  }
  // Decided at the moment of reading. A plan that expires while the page is open keeps this row
  // until changed is next emitted.
  if (canStartNewPeriod(subscription_, reminders_, actions_.now())) {
    account.append(rowOf(
        "newPeriod", "data_usage",
        pickText(QStringLiteral("提前开启新周期"), QStringLiteral("Start next period now")),
        std::nullopt, pickText(QStringLiteral("流量已用完"), QStringLiteral("Traffic used up"))));
  }
  account.append(rowOf("refresh", "sync",
                       pickText(QStringLiteral("刷新订阅"), QStringLiteral("Refresh subscription")),
                       actions_.lastUpdated ? std::optional(actions_.lastUpdated()) : std::nullopt,
                       std::nullopt, refreshing_));
  account.append(rowOf("invite", "redeem",
                       pickText(QStringLiteral("邀请好友"), QStringLiteral("Invite friends")),
                       std::nullopt, inviteRowHighlight(inviteRate_)));
  account.append(rowOf("devices", "devices",
                       pickText(QStringLiteral("在线设备"), QStringLiteral("Devices")),
                       devicesRowValue(subscription_, reminders_)));
  const QVariantList security{
      rowOf("password", "lock",
            pickText(QStringLiteral("修改密码"), QStringLiteral("Change password"))),
      rowOf("reminders", "notifications",
            pickText(QStringLiteral("邮件提醒"), QStringLiteral("Email reminders")),
            remindersRowValue(reminders_))};
  QVariantList connection;
  if (wide_) {
    connection.append(
        switchRowOf("autoLaunch", "power_settings_new",
                    pickText(QStringLiteral("开机自启"), QStringLiteral("Launch at startup")),
                    settings_.autoLaunch));
  }
  connection.append(switchRowOf(
      "systemProxy", "lan", pickText(QStringLiteral("系统代理"), QStringLiteral("System proxy")),
      settings_.systemProxy));
  connection.append(switchRowOf("tun", "alt_route",
                                pickText(QStringLiteral("TUN 模式"), QStringLiteral("TUN mode")),
                                settings_.tunEnabled));
  QVariantList other;
  // A missing callback counts as no support, so the row is left out.
  if (actions_.canContactSupport && actions_.canContactSupport()) {
    other.append(rowOf("support", "support_agent",
                       pickText(QStringLiteral("在线客服"), QStringLiteral("Live support"))));
  }
  other.append(
      rowOf("dashboard", "public",
            pickText(QStringLiteral("打开网页版"), QStringLiteral("Open web dashboard")),
            pickText(QStringLiteral("工单、知识库等"), QStringLiteral("Tickets, help & more"))));
  // A known newer version takes precedence over a failed check: with both set, the row announces
  // the version, though a tap still passes failed as true.
  if (!update_.newVersion.isEmpty()) {
    other.append(rowOf("update", "system_update",
                       pickText(QStringLiteral("检查更新"), QStringLiteral("Check for updates")),
                       std::nullopt,
                       pickText(QStringLiteral("有新版本 "), QStringLiteral("New version ")) +
                           update_.newVersion));
  } else {
    other.append(rowOf("update", "system_update",
                       pickText(QStringLiteral("检查更新"), QStringLiteral("Check for updates")),
                       update_.failed
                           ? pickText(QStringLiteral("未能检查，点此重试"),
                                      QStringLiteral("Couldn't check, tap to retry"))
                           : pickText(QStringLiteral("已是最新"), QStringLiteral("Up to date"))));
  }
  other.append(segmentedRowOf(
      "appearance", "palette", pickText(QStringLiteral("外观"), QStringLiteral("Appearance")),
      {{QStringLiteral("system"), pickText(QStringLiteral("自动"), QStringLiteral("Auto"))},
       {QStringLiteral("light"), pickText(QStringLiteral("浅色"), QStringLiteral("Light"))},
       {QStringLiteral("dark"), pickText(QStringLiteral("深色"), QStringLiteral("Dark"))}},
      settings_.themeMode));
  other.append(segmentedRowOf(
      "language", "language", pickText(QStringLiteral("语言"), QStringLiteral("Language")),
      {{QStringLiteral("zh"), QStringLiteral("中文")},
       {QStringLiteral("en"), QStringLiteral("English")}},
      languageChoice(settings_.locale.value_or(QString()),
                     shell::isEnglishUi() ? QStringLiteral("en") : QStringLiteral("zh"))));
  other.append(rowOf("about", "info",
                     pickText(QStringLiteral("关于Nerovik"), QStringLiteral("About Nerovik"))));
  return {QVariantMap{{"title", pickText(QStringLiteral("账户"), QStringLiteral("Account"))},
                      {"rows", account}},
          QVariantMap{{"title",
                       pickText(QStringLiteral("安全与提醒"), QStringLiteral("Security & alerts"))},
                      {"rows", security}},
          QVariantMap{{"title", pickText(QStringLiteral("连接"), QStringLiteral("Connection"))},
                      {"rows", connection}},
          QVariantMap{{"title", pickText(QStringLiteral("其他"), QStringLiteral("Other"))},
                      {"rows", other}}};
}

// The label is picked at each read, so emitting changed after a language switch is enough to
// update it.
QString MePageModel::signOutLabel() const {
  return pickText(QStringLiteral("退出登录"), QStringLiteral("Sign out"));
}

// The platform name is added in the wide layout only.
QString MePageModel::footer() const {
  QString line = QStringLiteral("Nerovik ") + version_;
  if (wide_) line += QStringLiteral(" · ") + shell::platformName();
  return line;
}

QVariantMap MePageModel::aboutTexts() const {
  return {{"version", version_},
          {"powered", pickText(QStringLiteral("基于 tarsel 内核"),
                               QStringLiteral("Powered by the tarsel core"))},
          {"visit", pickText(QStringLiteral("访问官网"), QStringLiteral("Visit website"))},
          {"gotIt", pickText(QStringLiteral("知道了"), QStringLiteral("Got it"))}};
}

void MePageModel::visitWebsite() {
  if (actions_.siteUrl) shell::openUrlText(actions_.siteUrl());
}

// Routes a tap by row key. Switch rows ask for the opposite of the stored setting: with tun off, a
// tap calls setSwitch with "tun" and true. Keys not handled here go to openRow unchanged, unknown
// ones included.
void MePageModel::tapRow(const QString& key) {
  // Dropped here as well as shown as busy, so a tap that still arrives cannot ask for a second
  // refresh.
  if (key == u"refresh" && refreshing_) return;
  if (key == u"autoLaunch") return setSwitch(key, !settings_.autoLaunch);
  if (key == u"systemProxy") return setSwitch(key, !settings_.systemProxy);
  if (key == u"tun") return setSwitch(key, !settings_.tunEnabled);
  if (key == u"update") {
    // Passes on whether the last check failed, so the receiver can tell a retry from an ordinary
    // check.
    if (actions_.checkUpdates) actions_.checkUpdates(update_.failed);
    return;
  }
  if (actions_.openRow) actions_.openRow(key);
}

// Shared by tapRow and direct calls from QML. It only forwards the request; settings_ changes
// through setSettings.
void MePageModel::setSwitch(const QString& key, bool on) {
  if (actions_.setSwitch) actions_.setSwitch(key, on);
}

// Keys other than these two do nothing, and the value is forwarded as it came.
void MePageModel::choose(const QString& key, const QString& value) {
  if (key == u"appearance" && actions_.setThemeMode) actions_.setThemeMode(value);
  if (key == u"language" && actions_.setLocale) actions_.setLocale(value);
}

void MePageModel::signOut() {
  if (actions_.signOut) actions_.signOut();
}

void MePageModel::versionTapped() {
  // The tap is counted first, on the left of the &&, so the counter sees every tap even when no
  // toggleOverlay is set.
  if (taps_.tap(actions_.now()) && actions_.toggleOverlay) actions_.toggleOverlay();
}

}  // namespace nerovik::account
