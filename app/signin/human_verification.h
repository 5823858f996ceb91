#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/runtime/event.h"
#include "app/runtime/timer.h"

class QTcpServer;
class QTcpSocket;

namespace nerovik::signin {

class VerificationRequestReader;

// The attempt ended without a token; the message is a finished user text.
class VerificationFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One human-verification attempt: a page on 127.0.0.1 (and ::1 on the same port when that
// binds) under a random path, which the user's browser opens; the page posts the reCAPTCHA
// token back. The attempt ends with the first token (its servers close a second later), after
// kLifetime, or when cancelled.
class HumanVerification : public QObject {
  Q_OBJECT

 public:
  static constexpr runtime::Millis kLifetime{300'000};
  static constexpr runtime::Millis kCloseAfterToken{1'000};

  // Throws std::runtime_error when 127.0.0.1 cannot be bound.
  static std::unique_ptr<HumanVerification> open(const QString& siteKey);
  // Closes; a caller still waiting for the result gets a cancellation.
  ~HumanVerification() override;

  // "http://localhost:<port>/<path token>"
  QString pageUrl() const;
  quint16 port() const { return port_; }
  bool servesIpv6() const { return ipv6_ != nullptr; }

  // The token, or VerificationFailed with the reason.
  QCoro::Task<QString> result();
  bool finished() const { return done_.isSet(); }

  // Fails the result unless it is complete already, then closes.
  void fail(const QString& message);
  void cancelWithMessage();
  // Stops both servers and drops their connections. Closing twice does nothing.
  void close();

 private:
  HumanVerification(QString siteKey, QString pathToken);
  void serve(QTcpServer& server);
  void readFrom(QTcpSocket* socket);
  void complete(const QString& token);

  QString siteKey_;
  QString pathToken_;
  quint16 port_ = 0;
  std::unique_ptr<QTcpServer> ipv4_;
  std::unique_ptr<QTcpServer> ipv6_;
  std::map<QTcpSocket*, std::unique_ptr<VerificationRequestReader>> readers_;
  runtime::Timer lifetime_;
  runtime::Timer closeLater_;
  runtime::Event done_;
  std::optional<QString> token_;
  QString failure_;
  bool closed_ = false;
};

}  // namespace nerovik::signin
