#include "app/screens/purchase/pay_links.h"

#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

QString schemeOf(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  return url.isValid() ? url.scheme().toLower() : QString();
}

}  // namespace

bool isWebLink(const QString& text) {
  const QString scheme = schemeOf(text);
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isCopyableLink(const QString& text) {
  const QString scheme = schemeOf(text);
  return isWebLink(text) || scheme == QLatin1String("alipays") ||
         scheme == QLatin1String("alipay") || scheme == QLatin1String("weixin");
}

std::optional<PayApp> payAppFromText(const QString& text) {
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("alipay")) || lower.contains(QStringLiteral("支付宝")))
    return PayApp::alipay;
  for (const QString& word : {QStringLiteral("wxpay"), QStringLiteral("wechat"),
                              QStringLiteral("weixin"), QStringLiteral("微信")})
    if (lower.contains(word)) return PayApp::wechat;
  return std::nullopt;
}

std::optional<PayApp> payAppOfCode(const QString& code) {
  const QString lower = code.toLower();
  if (lower.contains(QLatin1String("alipay"))) return PayApp::alipay;
  if (lower.startsWith(QLatin1String("weixin:")) || lower.startsWith(QLatin1String("wxp:")))
    return PayApp::wechat;
  return std::nullopt;
}

QString payAppName(std::optional<PayApp> app) {
  if (!app) return QStringLiteral("any");
  return *app == PayApp::alipay ? QStringLiteral("alipay") : QStringLiteral("wechat");
}

std::optional<PayApp> payAppForMethod(std::optional<PayApp> app,
                                      const std::optional<QString>& label, const QString& link) {
  if (app) return app;
  const bool chinese = !shell::isEnglishUi();
  if (label) {
    const QString lower = label->toLower();
    if (lower.contains(QLatin1String("alipay")) ||
        (chinese && lower.contains(QStringLiteral("支付宝"))))
      return PayApp::alipay;
    if (lower.contains(QLatin1String("wechat")) || lower.contains(QLatin1String("wxpay")) ||
        lower.contains(QLatin1String("weixin")) ||
        (chinese && lower.contains(QStringLiteral("微信"))))
      return PayApp::wechat;
  }
  const QString lower = link.toLower();
  if (lower.startsWith(QLatin1String("weixin:")) || lower.contains(QLatin1String("wxpay")))
    return PayApp::wechat;
  if (lower.contains(QLatin1String("alipay"))) return PayApp::alipay;
  return std::nullopt;
}

QString linkForLog(const QUrl& url) {
  return url.scheme() + QStringLiteral("://") + url.host() + url.path();
}

QString shortLink(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return QStringLiteral("?");
  QString path = url.path();
  if (path.size() > 10) path = path.left(10) + QStringLiteral("…");
  return url.scheme() + QStringLiteral("://") + url.host() + path;
}

}  // namespace nerovik::purchase
