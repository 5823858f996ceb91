#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <string>

namespace nerovik::helperclient {

// The helper service's loopback interface.
inline constexpr quint16 kHelperPort = 47890;

// The app's calls to the helper service: `ping`, `start` and `stop`, each bounded to 2 seconds.
// They never throw: every failure is a false answer.
class HelperClient {
 public:
  struct Options {
    QUrl base = QUrl(QStringLiteral("http://127.0.0.1:47890"));
    // The core the service must serve (64 lower-case hex digits); empty matches no service.
    std::string expectedCoreDigest;
    // The core executable the service is asked to start.
    QString coreExecutable;
  };

  explicit HelperClient(Options options);

  // True when the service answers exactly the expected core digest.
  QCoro::Task<bool> ping();
  // Asks the service to start the core with `arg` (the bridge port in decimal), handing it
  // `token`; true when the service answered with an empty body.
  QCoro::Task<bool> start(QString arg, QString token);
  // Asks the service to stop the core it started.
  QCoro::Task<bool> stop();

 private:
  struct Answer {
    bool answered = false;
    int status = 0;
    QByteArray body;
  };
  QCoro::Task<Answer> exchange(QByteArray method, QString path, QByteArray body);

  Options options_;
  QNetworkAccessManager network_;
};

}  // namespace nerovik::helperclient
