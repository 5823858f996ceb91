#include "app/panel/app_proxy.h"

#include <QNetworkProxyFactory>

#include "app/runtime/clock.h"

namespace nerovik::panel {
namespace {

constexpr qint64 kDirectRetrySeconds = AppRouting::kDirectRetryMinutes * 60;

class AppProxyFactory final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    QList<QNetworkProxy> proxies;
    for (const QString& rule : appProxyFor(query.url()).split(QStringLiteral("; "))) {
      if (rule == QLatin1String("DIRECT")) {
        proxies.append(QNetworkProxy::NoProxy);
      } else if (rule.startsWith(QLatin1String("PROXY "))) {
        const QString address = rule.mid(6);
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        proxies.append(QNetworkProxy(QNetworkProxy::HttpProxy, address.left(colon),
                                     static_cast<quint16>(address.mid(colon + 1).toUInt())));
      }
    }
    return proxies;
  }
};

}  // namespace

AppRouting& AppRouting::instance() {
  static AppRouting routing;
  return routing;
}

bool AppRouting::connectionOn() const {
  return inputs_.connectionOn && inputs_.connectionOn();
}

int AppRouting::mixedPort() const {
  return inputs_.mixedPort ? inputs_.mixedPort() : 7890;
}

bool AppRouting::isPanelApiHost(const QString& host) const {
  return !host.isEmpty() && panelHostTest_ && panelHostTest_(host.toLower());
}

bool AppRouting::isDirectFirst(const QString& host) const {
  const QString key = host.toLower();
  if (!isPanelApiHost(key)) return false;
  auto failure = directFailures_.find(key);
  return failure == directFailures_.end() ||
         failure->second.secsTo(runtime::appClock().now()) > kDirectRetrySeconds;
}

void AppRouting::recordDirectFailure(const QString& host) {
  directFailures_[host.toLower()] = runtime::appClock().now();
}

void AppRouting::clearDirectFailures() {
  directFailures_.clear();
}

QString AppRouting::proxyFor(const QUrl& url) const {
  const QString host = url.host();
  if (host == QLatin1String("127.0.0.1")) return QStringLiteral("DIRECT");
  if (!connectionOn()) return QStringLiteral("DIRECT");
  const QString proxy = QStringLiteral("PROXY localhost:") + QString::number(mixedPort());
  if (isDirectFirst(host)) return QStringLiteral("DIRECT; ") + proxy;
  return proxy;
}

QString appProxyFor(const QUrl& url) {
  return AppRouting::instance().proxyFor(url);
}

void installAppProxyFactory() {
  QNetworkProxyFactory::setApplicationProxyFactory(new AppProxyFactory);
}

}  // namespace nerovik::panel
