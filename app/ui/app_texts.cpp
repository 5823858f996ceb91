/*
 * Holds the interface texts in Chinese and English side by side and returns the one for the
 * object's language. The text methods hand both literals to pick, which chooses by the locale name
 * given at construction; those that take values then fill the numbered markers. A new string is
 * built on each call, so an object carries no state but its locale name. textsForLocale turns a
 * locale into the matching object or throws.
 */
#include "app/ui/app_texts.h"

#include <stdexcept>

#include "app/ui/app_locale.h"

namespace nerovik::ui {

// Only the exact name "en" selects English; the two subclasses pass "en" or "zh", so no other name
// arises. The literals are decoded as UTF-8, which the Chinese texts and the middle dot in some
// English ones need.
QString AppLocalizations::pick(const char* chinese, const char* english) const {
  return QString::fromUtf8(localeName_ == QLatin1String("en") ? english : chinese);
}

QString AppLocalizations::tabHome() const {
  return pick("首页", "Home");
}
QString AppLocalizations::tabLines() const {
  return pick("线路", "Lines");
}
QString AppLocalizations::tabPlans() const {
  return pick("套餐", "Plans");
}
QString AppLocalizations::tabOrders() const {
  return pick("订单", "Orders");
}
QString AppLocalizations::tabNotices() const {
  return pick("公告", "Notices");
}
QString AppLocalizations::tabMe() const {
  return pick("我的", "Me");
}
// The trailing space belongs to the text, so whatever is put after it needs no separator of its
// own.
QString AppLocalizations::newVersionPrefix() const {
  return pick("新版本 ", "New ");
}
QString AppLocalizations::minimize() const {
  return pick("最小化", "Minimize");
}
QString AppLocalizations::maximize() const {
  return pick("最大化", "Maximize");
}
QString AppLocalizations::close() const {
  return pick("关闭", "Close");
}
QString AppLocalizations::liveSupport() const {
  return pick("在线客服", "Live support");
}
QString AppLocalizations::noPlan() const {
  return pick("暂无套餐", "No plan");
}
// The marker lets each language set its own spacing: "Pro" gives "Pro套餐" without a space but "Pro
// plan" with one. An empty name would leave " plan"; noPlan is the text for having none.
QString AppLocalizations::planName(const QString& name) const {
  return pick("%1套餐", "%1 plan").arg(name);
}
QString AppLocalizations::connectedPrefix() const {
  return pick("已连接 · ", "Connected · ");
}
QString AppLocalizations::tunDenied() const {
  return pick("没有拿到管理员权限，TUN 模式未开启",
              "Administrator permission wasn't granted, so TUN mode stays off");
}
QString AppLocalizations::tunHelperMissing() const {
  return pick("没有安装 TUN 所需的辅助服务，TUN 模式未开启",
              "The helper service TUN mode needs isn't installed, so TUN mode stays off");
}
QString AppLocalizations::tunHelperUntrusted() const {
  return pick(
      "辅助服务程序不归 root 所有或可被他人修改，TUN 模式未开启",
      "The helper service program isn't owned and protected by root, so TUN mode stays off");
}
QString AppLocalizations::tunHelperFailed() const {
  return pick("辅助服务没有启动，TUN 模式未开启",
              "The helper service didn't start, so TUN mode stays off");
}
QString AppLocalizations::autoLaunchFailed() const {
  return pick("开机自启设置失败，请检查系统权限后重试",
              "Couldn't change launch at startup; check system permissions and try again");
}
// The English text ends in a space so that another sentence can follow directly; the Chinese full
// stop needs none.
QString AppLocalizations::staleDataPrefix() const {
  return pick("当前显示的是上次的内容。", "Showing saved data. ");
}
QString AppLocalizations::retry() const {
  return pick("重试", "Retry");
}
QString AppLocalizations::loading() const {
  return pick("加载中", "Loading");
}
// The error is inserted as it is, and a marker inside it is not expanded, because arg runs only
// once.
QString AppLocalizations::refreshFailedText(const QString& error) const {
  return pick("刷新失败：%1", "Refresh failed: %1").arg(error);
}
QString AppLocalizations::loadNodesFailedText(const QString& error) const {
  return pick("获取节点失败：%1", "Failed to load nodes: %1").arg(error);
}
QString AppLocalizations::perfOverlayOn() const {
  return pick(
      "性能浮层已打开，正在记录性能数据（最长 2 分钟，再按一次结束）",
      "Performance overlay on, recording performance data (up to 2 minutes; toggle again to stop)");
}
QString AppLocalizations::perfOverlayOff() const {
  return pick("性能浮层已关闭", "Performance overlay off");
}
QString AppLocalizations::perfUploaded(const QString& id) const {
  return pick("性能数据已上传（编号 %1）", "Performance data uploaded (ID %1)").arg(id);
}
QString AppLocalizations::perfSavedLocally(const QString& id) const {
  return pick("性能数据已保存到本地（编号 %1）", "Performance data saved locally (ID %1)").arg(id);
}
// Both values go into one arg call, which fills the markers in a single pass. With chained calls,
// an error containing "%2" would have the ID written into it.
QString AppLocalizations::perfUploadFailed(const QString& error, const QString& id) const {
  return pick("性能数据上传失败（%1），已保存到本地，编号 %2",
              "Performance data upload failed (%1); saved locally, ID %2")
      .arg(error, id);
}
QString AppLocalizations::devicesTitle() const {
  return pick("在线设备", "Devices");
}
// The caller chooses between this and devicesCountWithLimit. No limit value is special there: 0
// would read as "limit 0".
QString AppLocalizations::devicesCountNoLimit(qint64 online) const {
  return pick("在线 %1 · 不限设备数", "%1 online · no device limit").arg(online);
}
// Each arg fills the lowest marker left: 5 and 3 give "5 online / limit %2", then "5 online /
// limit 3". Chaining works here because a number cannot bring in a marker.
QString AppLocalizations::devicesCountWithLimit(qint64 online, qint64 limit) const {
  return pick("在线 %1 / 上限 %2", "%1 online / limit %2").arg(online).arg(limit);
}
QString AppLocalizations::devicesOverLimit() const {
  return pick("同时在线的设备超过了套餐上限，多出的设备可能连不上",
              "More devices are online than your plan allows; extra devices may fail to connect.");
}
QString AppLocalizations::devicesNone() const {
  return pick("最近 7 天没有设备使用订阅", "No device used the subscription in the last 7 days");
}
QString AppLocalizations::devicesFootnote() const {
  return pick("按 IP 统计最近 7 天拉取订阅或连接节点的设备，同一网络下的多台设备会显示为一条。",
              "Devices that fetched the subscription or connected in the last 7 days, by IP. "
              "Several devices on one network show as one.");
}
QString AppLocalizations::deviceOnline() const {
  return pick("在线", "Online");
}
// The time is text already formatted by the caller; it stands first in Chinese and last in
// English.
QString AppLocalizations::deviceActive(const QString& when) const {
  return pick("%1 活跃", "Active %1").arg(when);
}

// The locale is canonicalised first, so "EN_us" yields an object whose localeName is "en", not the
// string passed. An empty locale or "fr" throws; a raw user setting has to go through
// resolveAppLocale first. Each call makes a new object, and currentTexts is what keeps one for
// reuse.
std::shared_ptr<const AppLocalizations> textsForLocale(const QString& locale) {
  const QString code = canonicalLanguageCode(locale);
  if (code == QLatin1String("en")) return std::make_shared<EnglishTexts>();
  if (code == QLatin1String("zh")) return std::make_shared<ChineseTexts>();
  // The message quotes the locale as it was passed, not the shortened code, so the caller's value
  // can be recognised.
  throw std::logic_error(
      ("AppLocalizations.delegate failed to load unsupported locale \"" + locale +
       "\". The app's text tables lack this language; please report this as a fault.")
          .toStdString());
}

}  // namespace nerovik::ui
