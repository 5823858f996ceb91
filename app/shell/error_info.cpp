#include "app/shell/error_info.h"

#include "app/shell/error_registry.h"
#include "app/shell/ui_language.h"

namespace nerovik::shell {
namespace {

using A = NvErrorAction;

struct KindTexts {
  const char* titleZh;
  const char* titleEn;
  const char* hintZh;
  const char* hintEn;
  std::vector<NvErrorAction> actions;
};

const KindTexts& textsOf(NvErrorKind kind) {
  static const KindTexts texts[] = {
      {"本地代理端口被占用",
       "The local proxy port is already in use",
       "请关闭其它代理软件后重试，或在设置中更换端口",
       "Close other proxy apps and retry, or change the port in settings",
       {A::retry, A::contactSupport}},
      {"后台服务未运行或权限不足",
       "The helper service is not running or lacks permission",
       "请重新打开客户端并允许授权，仍不行可重新安装",
       "Reopen the app and grant permission, or reinstall it",
       {A::retry, A::contactSupport}},
      {"域名解析失败",
       "Could not resolve the server address",
       "请检查网络或 DNS 设置后重试",
       "Check your network or DNS settings and retry",
       {A::retry, A::switchLine}},
      {"连接超时",
       "The connection timed out",
       "网络较慢或线路繁忙，请稍后重试或换一条线路",
       "The network or line is busy; retry or try another line",
       {A::retry, A::switchLine}},
      {"安全连接失败（证书校验未通过）",
       "Secure connection failed (certificate check)",
       "请确认系统时间准确，并关闭会拦截 HTTPS 的软件后重试",
       "Make sure the system clock is right and no app intercepts HTTPS, then retry",
       {A::retry, A::switchLine}},
      {"网络连接失败",
       "Network connection failed",
       "请检查网络是否可用后重试",
       "Check that you are online and retry",
       {A::retry, A::switchLine}},
      {"登录已失效", "Your session has expired", "请重新登录", "Please sign in again", {}},
      {"服务器暂时繁忙",
       "The server is busy right now",
       "请稍后重试，持续出现请联系客服",
       "Please retry later; contact support if it keeps happening",
       {A::retry, A::contactSupport}},
      {"订阅数据解析失败",
       "Could not read the subscription data",
       "请刷新订阅，仍失败请联系客服",
       "Refresh the subscription; contact support if it still fails",
       {A::retry, A::contactSupport}},
      {"加速服务启动失败",
       "The proxy core failed to start",
       "请重试或换一条线路，仍失败请重启客户端或联系客服",
       "Retry or pick another line; restart the app or contact support if it persists",
       {A::retry, A::switchLine, A::contactSupport}},
      {"操作失败", "Something went wrong", "请稍后重试", "Please try again", {A::retry}},
  };
  return texts[static_cast<int>(kind)];
}

ErrorInfo picked(const char* titleZh, const char* titleEn, const char* hintZh, const char* hintEn,
                 std::vector<NvErrorAction> actions) {
  return {pickText(QString::fromUtf8(titleZh), QString::fromUtf8(titleEn)),
          pickText(QString::fromUtf8(hintZh), QString::fromUtf8(hintEn)), std::move(actions)};
}

}  // namespace

ErrorInfo ErrorInfo::forKind(NvErrorKind kind) {
  const KindTexts& t = textsOf(kind);
  return picked(t.titleZh, t.titleEn, t.hintZh, t.hintEn, t.actions);
}

ErrorInfo ErrorInfo::forStage(NvErrorStage stage) {
  switch (stage) {
    case NvErrorStage::generic:
      return forKind(NvErrorKind::unknown);
    case NvErrorStage::connect:
      return forKind(NvErrorKind::coreStart);
    case NvErrorStage::subscription:
      return picked("订阅更新失败", "Subscription update failed", "请稍后重试，仍失败请联系客服",
                    "Please retry; contact support if it keeps failing",
                    {A::retry, A::contactSupport});
    case NvErrorStage::load:
      return picked("加载失败", "Failed to load", "请检查网络后重试",
                    "Check your network and retry", {A::retry});
    case NvErrorStage::payment:
      return picked("支付未完成", "Payment did not go through", "请稍后重试，已扣款请联系客服",
                    "Please retry; contact support if you were charged",
                    {A::retry, A::contactSupport});
  }
  return forKind(NvErrorKind::unknown);
}

ErrorInfo ErrorInfo::finishedText(const QString& text) {
  return {text, QString(), {A::retry, A::contactSupport}};
}

QString ErrorInfo::message() const {
  if (hint.isEmpty()) return title;
  return isEnglishUi() ? title + ". " + hint : title + QString::fromUtf8("，") + hint;
}

QString ErrorInfo::remember(const std::function<QString(const QString&)>& format) const {
  return ErrorRegistry::remember(format(message()), *this);
}

QString stageName(NvErrorStage stage) {
  return QString::fromStdString(records::EnumName(stage));
}

}  // namespace nerovik::shell
