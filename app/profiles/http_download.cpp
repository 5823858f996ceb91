#include "app/profiles/http_download.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkReply>
#include <memory>

#include "app/runtime/timer.h"
#include "app/shell/app_errors.h"

namespace nerovik::profiles {
namespace {

using shell::HttpClientException;
using shell::HttpFailureType;

// What happened while the reply ran; the timers and the body live here so the callbacks on
// the reply's signals share them with the awaiting coroutine.
struct Transfer {
  QByteArray body;
  std::optional<HttpFailureType> failure;
  std::string failureText;
  runtime::Timer connectTimer;
  runtime::Timer receiveTimer;

  void fail(QNetworkReply* reply, HttpFailureType type, std::string text) {
    if (failure) return;
    failure = type;
    failureText = std::move(text);
    connectTimer.stop();
    receiveTimer.stop();
    reply->abort();
  }
};

HttpFailureType failureTypeOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::TimeoutError:
      return HttpFailureType::connectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
      return HttpFailureType::badCertificate;
    case QNetworkReply::OperationCanceledError:
      return HttpFailureType::cancel;
    default:
      return HttpFailureType::connectionError;
  }
}

}  // namespace

std::optional<QString> HttpAnswer::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return QString::fromUtf8(value);
  }
  return std::nullopt;
}

QCoro::Task<HttpAnswer> httpGet(QNetworkAccessManager& network, QNetworkRequest request,
                                DownloadLimits limits) {
  request.setMaximumRedirectsAllowed(limits.maxRedirects);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  // Our own timers on the app clock decide; Qt's would run on the wall clock.
  request.setTransferTimeout(0);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
  QNetworkReply* raw = reply.get();
  auto transfer = std::make_shared<Transfer>();
  // The timers belong to the transfer, so their callbacks hold it by plain pointer: a shared
  // one would keep the transfer alive forever.
  Transfer* const state = transfer.get();
  const auto receiving = [raw, state, limits] {
    state->receiveTimer.start(limits.receive, [raw, state] {
      state->fail(raw, HttpFailureType::receiveTimeout, "receive timed out");
    });
  };
  transfer->connectTimer.start(limits.connect, [raw, state] {
    state->fail(raw, HttpFailureType::connectionTimeout, "connection timed out");
  });
  QObject::connect(raw, &QNetworkReply::requestSent, raw, [transfer, receiving] {
    transfer->connectTimer.stop();
    receiving();
  });
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, transfer, limits] {
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limits.maxBodyBytes) {
      transfer->fail(raw, HttpFailureType::badResponse, "answer too large");
    } else if (length.isValid()) {
      // One allocation for the whole body instead of a copy at every growth.
      transfer->body.reserve(length.toLongLong());
    }
  });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, transfer, limits, receiving] {
    if (transfer->failure) return;
    transfer->body.append(raw->readAll());
    if (transfer->body.size() > limits.maxBodyBytes) {
      transfer->fail(raw, HttpFailureType::badResponse, "answer too large");
      transfer->body.clear();
      return;
    }
    receiving();
  });

  co_await qCoro(raw).waitForFinished();
  transfer->connectTimer.stop();
  transfer->receiveTimer.stop();
  if (transfer->failure) {
    throw HttpClientException(*transfer->failure, std::nullopt, transfer->failureText);
  }
  transfer->body.append(raw->readAll());
  if (transfer->body.size() > limits.maxBodyBytes) {
    throw HttpClientException(HttpFailureType::badResponse, std::nullopt, "answer too large");
  }
  const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!statusAttribute.isValid()) {
    throw HttpClientException(failureTypeOf(raw->error()), std::nullopt,
                              raw->errorString().toStdString());
  }
  HttpAnswer answer;
  answer.status = statusAttribute.toInt();
  answer.headers = raw->rawHeaderPairs();
  answer.body = std::move(transfer->body);
  if (!limits.acceptAnyStatus && (answer.status < 200 || answer.status > 299)) {
    const QString reason = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    throw HttpClientException(
        HttpFailureType::badResponse, answer.status,
        ("status " + QString::number(answer.status) + " " + reason).trimmed().toStdString());
  }
  co_return answer;
}

}  // namespace nerovik::profiles
