#include "app/helperclient/helper_client.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace nerovik::helperclient {

namespace {

constexpr int kCallLimitMs = 2000;
const char* const kHelperUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

}  // namespace

HelperClient::HelperClient(Options options) : options_(std::move(options)) {
  // The service is on this machine: never through the app's own proxy.
  network_.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<HelperClient::Answer> HelperClient::exchange(QByteArray method, QString path,
                                                         QByteArray body) {
  QUrl url = options_.base;
  url.setPath(url.path() + path);  // after a base path, if any
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kHelperUserAgent));
  request.setTransferTimeout(kCallLimitMs);
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QPointer<QNetworkReply> reply = network_.sendCustomRequest(request, method, body);
  auto finished = qCoro(reply.data()).waitForFinished();
  co_await std::move(finished);
  Answer answer;
  if (reply) {
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.answered = answer.status != 0;
    answer.body = reply->readAll();
    reply->deleteLater();
  }
  co_return answer;
}

QCoro::Task<bool> HelperClient::ping() {
  auto call = exchange("GET", QStringLiteral("/ping"), {});
  Answer answer = co_await std::move(call);
  co_return !options_.expectedCoreDigest.empty() && answer.status == 200 &&
      answer.body.toStdString() == options_.expectedCoreDigest;
}

QCoro::Task<bool> HelperClient::start(QString arg, QString token) {
  nlohmann::json body = {{"path", options_.coreExecutable.toStdString()},
                         {"arg", arg.toStdString()}};
  // The core proves with this token that it is the one we asked for; it is never logged.
  if (!token.isEmpty()) body["token"] = token.toStdString();
  auto call = exchange("POST", QStringLiteral("/start"), QByteArray::fromStdString(body.dump()));
  Answer answer = co_await std::move(call);
  co_return answer.status == 200 && answer.body.isEmpty();
}

QCoro::Task<bool> HelperClient::stop() {
  auto call = exchange("POST", QStringLiteral("/stop"), {});
  Answer answer = co_await std::move(call);
  co_return answer.status == 200 && answer.body.isEmpty();
}

}  // namespace nerovik::helperclient
