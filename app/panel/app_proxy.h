#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>

namespace nerovik::panel {

// How the app's own HTTP traffic is routed while the proxy connection is on: panel hosts go
// direct first and through the core's mixed port when that fails; a panel host whose direct
// connection failed goes through the mixed port alone for ten minutes; everything else goes
// through the mixed port. With the connection off, everything goes direct.
class AppRouting {
 public:
  static constexpr int kDirectRetryMinutes = 10;

  // What the routing reads of the app: whether the connection is on, and the mixed port.
  struct Inputs {
    std::function<bool()> connectionOn;
    std::function<int()> mixedPort;
  };

  static AppRouting& instance();

  // Installed by the app's services at start (from the app-wide state) and by tests.
  void setInputs(Inputs inputs) { inputs_ = std::move(inputs); }
  // Installed by the bootstrap configuration service; until then no host is a panel host.
  void setPanelHostTest(std::function<bool(const QString&)> test) {
    panelHostTest_ = std::move(test);
  }

  bool connectionOn() const;
  int mixedPort() const;
  bool isPanelApiHost(const QString& host) const;
  // A panel host that is tried direct first: no direct failure in the last ten minutes.
  bool isDirectFirst(const QString& host) const;
  void recordDirectFailure(const QString& host);
  // Forgets every recorded failure (tests).
  void clearDirectFailures();

  // "DIRECT", "DIRECT; PROXY localhost:<port>" or "PROXY localhost:<port>".
  QString proxyFor(const QUrl& url) const;

 private:
  Inputs inputs_;
  std::function<bool(const QString&)> panelHostTest_;
  std::map<QString, QDateTime> directFailures_;
};

// The proxy rule text for `url`, as every HTTP client of the app uses it.
QString appProxyFor(const QUrl& url);

// Makes every QNetworkAccessManager of the process ask appProxyFor (Qt takes the first rule; the
// clients that go direct first fall back to the proxy themselves).
void installAppProxyFactory();

}  // namespace nerovik::panel
