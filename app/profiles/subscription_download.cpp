/*
 * Brings a subscription from an address into a profile's sealed file through a chain of
 * coroutines. updateProfileFromUrl sends an official profile to fetchOfficialProfile, which tries
 * the signed route, and fetches other profiles from their own address. Both paths then start
 * sealing the raw bytes, let checkAnswer put the plain text before the core, and call saveSealed
 * only after it returned. A failed download or check is an exception that leaves before that call,
 * so the old file stays. The coroutines read options_ and token_ through this, so the downloader
 * has to outlive its running tasks.
 */
#include "app/profiles/subscription_download.h"

#include <QCryptographicHash>

#include "app/profiles/official_profile.h"
#include "app/profiles/subscription_headers.h"
#include "app/shell/app_log.h"
#include "app/shell/subscription_payload.h"
#include "app/shell/ui_language.h"

namespace nerovik::profiles {
namespace {

using shell::HttpFailureType;

const char* kEmptyAnswer = "订阅返回内容为空，请稍后重试";
const char* kWebPage = "订阅地址返回了网页内容，请重新登录后再刷新订阅";
const QString kRefusedPrefix = QStringLiteral("订阅配置校验失败: ");
// The core did not answer the check: nothing was checked, so nothing may be replaced.
const QString kCoreSilent = QStringLiteral("核心没有响应");

QString unavailableText() {
  return shell::pickText(
      QStringLiteral("订阅服务暂时不可用，请稍后重试"),
      QStringLiteral(
          "The subscription service is temporarily unavailable, please try again later"));
}

[[noreturn]] void failWith(const QString& text) {
  throw std::runtime_error(text.toStdString());
}

// The request failures the log names; anything else is logged as a bare failure.
std::optional<QString> failureKindText(HttpFailureType type) {
  switch (type) {
    case HttpFailureType::connectionTimeout:
      return QStringLiteral("connection time-out");
    case HttpFailureType::sendTimeout:
      return QStringLiteral("send time-out");
    case HttpFailureType::receiveTimeout:
      return QStringLiteral("receive time-out");
    case HttpFailureType::badCertificate:
      return QStringLiteral("bad certificate");
    case HttpFailureType::badResponse:
      return QStringLiteral("bad response");
    case HttpFailureType::cancel:
      return QStringLiteral("cancelled");
    case HttpFailureType::connectionError:
      return QStringLiteral("connection error");
    case HttpFailureType::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

// Names the address in the log without writing it there.
QString candidateHash(const RouteCandidate& candidate) {
  // Twelve hex digits are the first six bytes of the digest. The token is not part of the input,
  // so one address has the same mark whatever the account.
  return QString::fromLatin1(QCryptographicHash::hash((candidate.base + candidate.path).toUtf8(),
                                                      QCryptographicHash::Sha256)
                                 .toHex()
                                 .left(12));
}

records::Profile withDownload(records::Profile profile, std::optional<std::string> label,
                              const std::optional<QString>& userinfo) {
  profile.label = std::move(label);
  // The figures come from this answer alone: earlier ones are overwritten even when it had no
  // usage header.
  profile.subscriptionInfo = parseSubscriptionUserinfo(userinfo);
  profile.isUpdating = false;
  return profile;
}

}  // namespace

// Returning normally means accepted; a refusal is thrown. The body is taken by value because the
// caller's bytes need not outlive a suspension.
QCoro::Task<> SubscriptionDownloader::checkAnswer(QByteArray body, bool refuseEmptyAndPages) {
  std::string plain;
  if (shell::SubscriptionCipher::looksEncryptedBytes(body)) {
    // Base64 alone is neither empty nor a web page; a payload of megabytes stays UTF-8 bytes.
    auto decrypting = shell::decryptSubscriptionBytes(options_.payloadCipher, std::move(body));
    plain = co_await std::move(decrypting);
  } else {
    // Decoded once: a subscription can be megabytes.
    const QString text = QString::fromUtf8(body).trimmed();
    // The text is trimmed before these tests, so blanks and line breaks alone count as empty, and
    // an answer of "proxies: []" with a line break is shown to the core without it. The bytes
    // handed to sealing are not trimmed.
    if (refuseEmptyAndPages && text.isEmpty()) failWith(QString::fromUtf8(kEmptyAnswer));
    if (refuseEmptyAndPages && looksLikeHtml(text)) failWith(QString::fromUtf8(kWebPage));
    auto decrypting = shell::processSubscriptionPayload(options_.payloadCipher, text);
    plain = (co_await std::move(decrypting)).toStdString();
  }
  auto checking = (*options_.check)(std::move(plain));
  const runtime::Timed<std::string> verdict = co_await std::move(checking);
  // Has to come before the look at the value: a verdict without an answer can hold an empty value,
  // which below means accepted.
  if (!verdict.answered()) {
    shell::AppLog::log(QStringLiteral("subscription check got no answer: ") + verdict.error);
    failWith(kRefusedPrefix + kCoreSilent);
  }
  if (!verdict.value.empty()) failWith(kRefusedPrefix + QString::fromStdString(verdict.value));
}

QCoro::Task<records::Profile> SubscriptionDownloader::updateProfileFromUrl(
    records::Profile profile) {
  if (isOfficialProfile(profile)) {
    auto official = fetchOfficialProfile(std::move(profile));
    co_return co_await std::move(official);
  }
  // A copy, so that the token added below goes into the request only and the profile is saved
  // without it.
  std::string url = profile.url;
  // Only an address stored without its token gets the account's: another panel's address
  // carries its own, and the account's token must not go there.
  if (isPanelSubscriptionUrl(url) && withoutSubscriptionToken(url) == url) {
    url = withSubscriptionToken(url, token_.trimmed());
  }
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  const QString agent = options_.userAgent();
  if (!agent.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, agent);
  auto download = httpGet(*options_.network, request, options_.ownLimits);
  const HttpAnswer answer = co_await std::move(download);

  // Read before anything is sealed or checked: a repeated header throws here and ends the download
  // early.
  const auto disposition = answer.header("content-disposition");
  const auto usage = answer.header("subscription-userinfo");
  // Sealed on a worker while the answer is decrypted and checked; written only once the core
  // accepted it. A failed check drops the sealed bytes unused.
  auto sealing = options_.content->sealOnWorker(answer.body);
  auto checking = checkAnswer(answer.body, true);
  co_await std::move(checking);

  // Only an unset label is filled in. With none of its own, profile p1 is labelled a.yaml when the
  // answer offers that name and p1 when it offers none.
  std::optional<std::string> label = profile.label;
  if (!label) {
    const auto offered = fileNameFromContentDisposition(disposition);
    label = offered ? offered->toStdString() : profile.id;
  }
  const QByteArray sealed = co_await std::move(sealing);
  co_return options_.content->saveSealed(withDownload(std::move(profile), label, usage), sealed);
}

QCoro::Task<records::Profile> SubscriptionDownloader::fetchOfficialProfile(
    records::Profile profile) {
  auto fetching = fetchOfficial();
  const OfficialPayload payload = co_await std::move(fetching);
  auto sealing = options_.content->sealOnWorker(payload.bytes);
  // Empty answers and web pages were already turned down per address by classifyOfficialAnswer,
  // hence false.
  auto checking = checkAnswer(payload.bytes, false);
  co_await std::move(checking);
  // Copied out here because profile is moved from in the call below.
  const std::optional<std::string> label = profile.label ? profile.label : profile.id;
  const QByteArray sealed = co_await std::move(sealing);
  co_return options_.content->saveSealed(withDownload(std::move(profile), label, payload.userinfo),
                                         sealed);
}

// An empty result means no answer came, and the caller goes on to its next client. With
// acceptAnyStatus, the default for officialLimits, a 403 or 404 is still an answer and is judged
// by the caller.
QCoro::Task<std::optional<HttpAnswer>> SubscriptionDownloader::tryOfficial(
    QNetworkAccessManager* client, RouteCandidate candidate, QString token, int position) {
  // Signed afresh for each attempt, also when the same address is tried through a second client.
  QNetworkRequest request = options_.route->signedRequest(candidate, token);
  request.setRawHeader("Accept", "text/yaml, application/yaml, text/plain, */*");
  const QString agent = options_.userAgent();
  if (!agent.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, agent);
  const QString address = QStringLiteral("official: address ") + QString::number(position);
  try {
    auto download = httpGet(*client, request, options_.officialLimits);
    co_return co_await std::move(download);
  } catch (const shell::HttpClientException& failure) {
    const auto kind = failureKindText(failure.type());
    shell::AppLog::log(address + (kind ? QStringLiteral(" failed (") + *kind + QStringLiteral(")")
                                       : QStringLiteral(" failed")));
  } catch (const std::exception&) {
    shell::AppLog::log(address + QStringLiteral(" failed"));
  }
  co_return std::nullopt;
}

QCoro::Task<OfficialPayload> SubscriptionDownloader::fetchOfficial() {
  // One copy for the whole search, so a setToken during a suspension does not mix tokens between
  // addresses. A token of blanks counts as missing.
  const QString token = token_.trimmed();
  if (options_.route == nullptr || !options_.route->isActive()) {
    throw OfficialSubscriptionError(OfficialFailure::notConfigured, unavailableText());
  }
  if (options_.route->clientTooOld()) {
    throw OfficialSubscriptionError(OfficialFailure::rejected,
                                    shell::pickText(QStringLiteral("请更新客户端"),
                                                    QStringLiteral("Please update the client")));
  }
  if (token.isEmpty()) {
    throw OfficialSubscriptionError(
        OfficialFailure::noToken,
        shell::pickText(
            QStringLiteral("未获取到订阅凭证，请重新登录"),
            QStringLiteral("Subscription credentials are missing, please sign in again")));
  }
  const std::vector<RouteCandidate> candidates = options_.route->candidates();
  if (candidates.empty()) {
    throw OfficialSubscriptionError(OfficialFailure::notConfigured, unavailableText());
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::vector<QNetworkAccessManager*> clients;
    // Asked again for each address, so a connection that comes or goes takes effect at the next
    // one. With it on, two addresses make up to four attempts: first proxied, first direct, second
    // proxied, second direct.
    if (options_.connectionOn() && options_.proxied) clients.push_back(options_.proxied);
    clients.push_back(options_.direct);
    for (QNetworkAccessManager* client : clients) {
      const int position = static_cast<int>(i) + 1;
      auto attempt = tryOfficial(client, candidates[i], token, position);
      const std::optional<HttpAnswer> answer = co_await std::move(attempt);
      if (!answer) continue;
      // No kind means a usable answer. Of the kinds, only a rejection ends the search; the others
      // move on to the next client or address.
      const auto kind = classifyOfficialAnswer(answer->status, QString::fromUtf8(answer->body));
      if (!kind) {
        shell::AppLog::log(QStringLiteral("official: subscription fetched (") +
                           candidateHash(candidates[i]) + QStringLiteral(")"));
        // A repeated usage header throws out of the search here instead of moving on to the next
        // address.
        co_return OfficialPayload{answer->body, answer->header("subscription-userinfo")};
      }
      if (*kind == OfficialFailure::rejected) {
        shell::AppLog::log(QStringLiteral("official: rejected by backend (") +
                           QString::number(answer->status) + QStringLiteral(")"));
        throw OfficialSubscriptionError(
            OfficialFailure::rejected, shell::pickText(QStringLiteral("请更新客户端"),
                                                       QStringLiteral("Please update the client")));
      }
      shell::AppLog::log(QStringLiteral("official: address ") + QString::number(position) +
                         QStringLiteral(" unusable (") + QString::number(answer->status) +
                         QStringLiteral(")"));
    }
  }
  // Also reached when addresses did answer but with nothing usable, such as a 404 or an empty
  // body.
  throw OfficialSubscriptionError(
      OfficialFailure::unreachable,
      shell::pickText(QStringLiteral("所有订阅地址都连不上，请检查网络后重试"),
                      QStringLiteral("None of the subscription addresses could be reached. "
                                     "Check your network and try again")));
}

}  // namespace nerovik::profiles
