#include "app/ui/app_texts.h"

#include <stdexcept>

#include "app/ui/app_locale.h"

namespace nerovik::ui {

#define NV_TEXT(Class, name, value) \
  QString Class::name() const {     \
    return QStringLiteral(value);   \
  }

NV_TEXT(ChineseTexts, tabHome, "首页")
NV_TEXT(ChineseTexts, tabLines, "线路")
NV_TEXT(ChineseTexts, tabPlans, "套餐")
NV_TEXT(ChineseTexts, tabOrders, "订单")
NV_TEXT(ChineseTexts, tabNotices, "公告")
NV_TEXT(ChineseTexts, tabMe, "我的")
NV_TEXT(ChineseTexts, newVersionPrefix, "新版本 ")
NV_TEXT(ChineseTexts, minimize, "最小化")
NV_TEXT(ChineseTexts, maximize, "最大化")
NV_TEXT(ChineseTexts, close, "关闭")
NV_TEXT(ChineseTexts, liveSupport, "在线客服")
NV_TEXT(ChineseTexts, noPlan, "暂无套餐")
NV_TEXT(ChineseTexts, connectedPrefix, "已连接 · ")
NV_TEXT(ChineseTexts, tunDenied, "没有拿到管理员权限，TUN 模式未开启")
NV_TEXT(ChineseTexts, tunHelperMissing, "没有安装 TUN 所需的辅助服务，TUN 模式未开启")
NV_TEXT(ChineseTexts, tunHelperUntrusted,
        "辅助服务程序不归 root 所有或可被他人修改，TUN 模式未开启")
NV_TEXT(ChineseTexts, tunHelperFailed, "辅助服务没有启动，TUN 模式未开启")
NV_TEXT(ChineseTexts, autoLaunchFailed, "开机自启设置失败，请检查系统权限后重试")
NV_TEXT(ChineseTexts, staleDataPrefix, "当前显示的是上次的内容。")
NV_TEXT(ChineseTexts, retry, "重试")
NV_TEXT(ChineseTexts, loading, "加载中")
NV_TEXT(ChineseTexts, perfOverlayOn,
        "性能浮层已打开，正在记录性能数据（最长 2 分钟，再按一次结束）")
NV_TEXT(ChineseTexts, perfOverlayOff, "性能浮层已关闭")
NV_TEXT(ChineseTexts, devicesTitle, "在线设备")
NV_TEXT(ChineseTexts, devicesOverLimit, "同时在线的设备超过了套餐上限，多出的设备可能连不上")
NV_TEXT(ChineseTexts, devicesNone, "最近 7 天没有设备使用订阅")
NV_TEXT(ChineseTexts, devicesFootnote,
        "按 IP 统计最近 7 天拉取订阅或连接节点的设备，同一网络下的多台设备会显示为一条。")
NV_TEXT(ChineseTexts, deviceOnline, "在线")

NV_TEXT(EnglishTexts, tabHome, "Home")
NV_TEXT(EnglishTexts, tabLines, "Lines")
NV_TEXT(EnglishTexts, tabPlans, "Plans")
NV_TEXT(EnglishTexts, tabOrders, "Orders")
NV_TEXT(EnglishTexts, tabNotices, "Notices")
NV_TEXT(EnglishTexts, tabMe, "Me")
NV_TEXT(EnglishTexts, newVersionPrefix, "New ")
NV_TEXT(EnglishTexts, minimize, "Minimize")
NV_TEXT(EnglishTexts, maximize, "Maximize")
NV_TEXT(EnglishTexts, close, "Close")
NV_TEXT(EnglishTexts, liveSupport, "Live support")
NV_TEXT(EnglishTexts, noPlan, "No plan")
NV_TEXT(EnglishTexts, connectedPrefix, "Connected · ")
NV_TEXT(EnglishTexts, tunDenied, "Administrator permission wasn't granted, so TUN mode stays off")
NV_TEXT(EnglishTexts, tunHelperMissing,
        "The helper service TUN mode needs isn't installed, so TUN mode stays off")
NV_TEXT(EnglishTexts, tunHelperUntrusted,
        "The helper service program isn't owned and protected by root, so TUN mode stays off")
NV_TEXT(EnglishTexts, tunHelperFailed, "The helper service didn't start, so TUN mode stays off")
NV_TEXT(EnglishTexts, autoLaunchFailed,
        "Couldn't change launch at startup; check system permissions and try again")
NV_TEXT(EnglishTexts, staleDataPrefix, "Showing saved data. ")
NV_TEXT(EnglishTexts, retry, "Retry")
NV_TEXT(EnglishTexts, loading, "Loading")
NV_TEXT(EnglishTexts, perfOverlayOn,
        "Performance overlay on, recording performance data (up to 2 minutes; toggle again to "
        "stop)")
NV_TEXT(EnglishTexts, perfOverlayOff, "Performance overlay off")
NV_TEXT(EnglishTexts, devicesTitle, "Devices")
NV_TEXT(EnglishTexts, devicesOverLimit,
        "More devices are online than your plan allows; extra devices may fail to connect.")
NV_TEXT(EnglishTexts, devicesNone, "No device used the subscription in the last 7 days")
NV_TEXT(EnglishTexts, devicesFootnote,
        "Devices that fetched the subscription or connected in the last 7 days, by IP. Several "
        "devices on one network show as one.")
NV_TEXT(EnglishTexts, deviceOnline, "Online")

#undef NV_TEXT

QString ChineseTexts::planName(const QString& name) const {
  return name + QStringLiteral("套餐");
}
QString EnglishTexts::planName(const QString& name) const {
  return name + QStringLiteral(" plan");
}
QString ChineseTexts::refreshFailedText(const QString& error) const {
  return QStringLiteral("刷新失败：") + error;
}
QString EnglishTexts::refreshFailedText(const QString& error) const {
  return QStringLiteral("Refresh failed: ") + error;
}
QString ChineseTexts::loadNodesFailedText(const QString& error) const {
  return QStringLiteral("获取节点失败：") + error;
}
QString EnglishTexts::loadNodesFailedText(const QString& error) const {
  return QStringLiteral("Failed to load nodes: ") + error;
}
QString ChineseTexts::perfUploaded(const QString& id) const {
  return QStringLiteral("性能数据已上传（编号 ") + id + QStringLiteral("）");
}
QString EnglishTexts::perfUploaded(const QString& id) const {
  return QStringLiteral("Performance data uploaded (ID ") + id + QStringLiteral(")");
}
QString ChineseTexts::perfSavedLocally(const QString& id) const {
  return QStringLiteral("性能数据已保存到本地（编号 ") + id + QStringLiteral("）");
}
QString EnglishTexts::perfSavedLocally(const QString& id) const {
  return QStringLiteral("Performance data saved locally (ID ") + id + QStringLiteral(")");
}
QString ChineseTexts::perfUploadFailed(const QString& error, const QString& id) const {
  return QStringLiteral("性能数据上传失败（") + error + QStringLiteral("），已保存到本地，编号 ") +
         id;
}
QString EnglishTexts::perfUploadFailed(const QString& error, const QString& id) const {
  return QStringLiteral("Performance data upload failed (") + error +
         QStringLiteral("); saved locally, ID ") + id;
}
QString ChineseTexts::devicesCountNoLimit(qint64 online) const {
  return QStringLiteral("在线 %1 · 不限设备数").arg(online);
}
QString EnglishTexts::devicesCountNoLimit(qint64 online) const {
  return QStringLiteral("%1 online · no device limit").arg(online);
}
QString ChineseTexts::devicesCountWithLimit(qint64 online, qint64 limit) const {
  return QStringLiteral("在线 %1 / 上限 %2").arg(online).arg(limit);
}
QString EnglishTexts::devicesCountWithLimit(qint64 online, qint64 limit) const {
  return QStringLiteral("%1 online / limit %2").arg(online).arg(limit);
}
QString ChineseTexts::deviceActive(const QString& when) const {
  return when + QStringLiteral(" 活跃");
}
QString EnglishTexts::deviceActive(const QString& when) const {
  return QStringLiteral("Active ") + when;
}

std::shared_ptr<const AppLocalizations> textsForLocale(const QString& locale) {
  const QString code = canonicalLanguageCode(locale);
  if (code == QLatin1String("en")) return std::make_shared<EnglishTexts>();
  if (code == QLatin1String("zh")) return std::make_shared<ChineseTexts>();
  throw std::logic_error(
      ("AppLocalizations.delegate failed to load unsupported locale \"" + locale +
       "\". The app's text tables lack this language; please report this as a fault.")
          .toStdString());
}

}  // namespace nerovik::ui
