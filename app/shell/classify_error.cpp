/*
 * Reduces a failure to one raw text and decides from it, and from the error's type where there is
 * one, what the user reads. Both classifyError forms end in one private classify, which takes a
 * null error for plain texts. Type comes first because it does not depend on wording; the word
 * lists, which search for parts of words, come next, and the broader answers after them.
 * userErrorText goes one step further and leaves the message with its ErrorInfo in the
 * ErrorRegistry.
 */
#include "app/shell/classify_error.h"

#include <QStringList>
#include <algorithm>
#include <optional>

#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"
#include "app/shell/error_registry.h"

namespace nerovik::shell {
namespace {

// Words are looked for as UTF-8 substrings of lower-cased text, so a word with a capital letter
// would never match.
struct WordTest {
  NvErrorKind kind;
  std::vector<const char*> words;
};

// Tried in this order on the lower-cased raw text; the first list with a word in it decides.
// Time-outs come before server errors, so "gateway timeout" is a time-out.
const std::vector<WordTest>& wordTests() {
  // Order settles texts that fit several lists: "TLS handshake timeout" is tls, not timeout,
  // because the tls list is earlier. Short words such as "ssl" also match inside longer ones.
  static const std::vector<WordTest> tests{
      {NvErrorKind::portInUse,
       {"address already in use", "eaddrinuse", "only one usage of each socket address",
        "port is already", "port already in use", "端口被占用", "端口已被占用"}},
      {NvErrorKind::dns,
       {"failed host lookup", "no address associated", "name or service not known",
        "nodename nor servname", "getaddrinfo", "no such host", "name resolution", "dns resolve",
        "lookup failed", "域名解析"}},
      {NvErrorKind::tls, {"handshake", "certificate", "cert_", "x509", "ssl", "tls", "证书"}},
      {NvErrorKind::timeout, {"timed out", "timeout", "time out", "deadline exceeded", "超时"}},
      {NvErrorKind::helperService,
       {"helper", "service not running", "service is not running", "permission denied",
        "access is denied", "operation not permitted", "eacces", "requires elevation",
        "not authorized", "权限", "管理员"}},
      {NvErrorKind::subscriptionDecrypt,
       {"decrypt", "bad pad", "invalid pad", "pad block", "解密"}},
      {NvErrorKind::sessionExpired,
       {"unauthenticated", "unauthorized", "status 401", "status 403", "登录已失效", "登录已过期"}},
      {NvErrorKind::panelServer,
       {"status 500", "status 502", "status 503", "status 504", "bad gateway",
        "service unavailable", "internal server error", "gateway timeout", "服务器暂时不可用"}},
      {NvErrorKind::network,
       {"network is unreachable", "no route to host", "connection refused", "connection reset",
        "connection closed", "connection errored", "connection error", "socketexception",
        "host is down", "network error", "无法连接", "网络错误", "网络不可用"}},
  };
  return tests;
}

std::optional<NvErrorKind> kindByWords(const QString& rawText) {
  const QString text = rawText.toLower();
  for (const auto& test : wordTests()) {
    for (const char* word : test.words) {
      if (text.contains(QString::fromUtf8(word))) return test.kind;
    }
  }
  return std::nullopt;
}

// None, as for 404, is no verdict: classify then goes on to the word lists.
std::optional<NvErrorKind> kindByStatus(int status) {
  if (status == 401 || status == 403) return NvErrorKind::sessionExpired;
  if (status >= 500) return NvErrorKind::panelServer;
  return std::nullopt;
}

// dynamic_cast of a null pointer gives null, so an error that is only a text passes the tests and
// gets none.
std::optional<NvErrorKind> kindByType(const std::exception* error) {
  if (const auto* panel = dynamic_cast<const PanelApiException*>(error)) {
    if (panel->statusCode()) return kindByStatus(*panel->statusCode());
  }
  if (const auto* http = dynamic_cast<const HttpClientException*>(error)) {
    switch (http->type()) {
      case HttpFailureType::connectionTimeout:
      case HttpFailureType::sendTimeout:
      case HttpFailureType::receiveTimeout:
        return NvErrorKind::timeout;
      case HttpFailureType::badCertificate:
        return NvErrorKind::tls;
      case HttpFailureType::badResponse:
        return kindByStatus(http->statusCode().value_or(0));
      default:
        break;
    }
  }
  if (const auto* platform = dynamic_cast<const PlatformException*>(error)) {
    if (platform->failure() == PlatformFailure::timeout) return NvErrorKind::timeout;
    if (platform->failure() == PlatformFailure::tls) return NvErrorKind::tls;
  }
  return std::nullopt;
}

// The limit counts UTF-16 units, and one ideograph from U+4E00 to U+9FFF is enough; Chinese
// punctuation alone is not.
bool isShortChineseText(const QString& text) {
  if (text.size() > 80) return false;
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

QString httpFailureTypeName(HttpFailureType type) {
  return QString::fromStdString(records::EnumName(type));
}

// `error` is null for an error that is only a text.
ErrorInfo classify(const std::exception* error, const QString& rawText, NvErrorStage stage,
                   bool log) {
  // Logged before anything is decided, so the log has the raw text even when the user sees only a
  // general message.
  if (log && !rawText.isEmpty()) {
    AppLog::log("error (" + stageName(stage) + "): " + rawText);
  }
  if (auto kind = kindByType(error)) return ErrorInfo::forKind(*kind);
  if (auto kind = kindByWords(rawText)) return ErrorInfo::forKind(*kind);
  // A socket failure says little about the cause, so the words go first: one whose text says
  // "address already in use" becomes portInUse, not network.
  if (const auto* platform = dynamic_cast<const PlatformException*>(error)) {
    if (platform->failure() == PlatformFailure::socket) {
      return ErrorInfo::forKind(NvErrorKind::network);
    }
  }
  // Panel and subscription messages count as finished at any length; other errors need a short
  // Chinese text.
  if (dynamic_cast<const PanelApiException*>(error) ||
      dynamic_cast<const OfficialSubscriptionException*>(error) || isShortChineseText(rawText)) {
    return ErrorInfo::finishedText(rawText);
  }
  return ErrorInfo::forStage(stage);
}

}  // namespace

QString errorRawText(const std::exception& error) {
  if (const auto* http = dynamic_cast<const HttpClientException*>(&error)) {
    QStringList parts{"HttpClientException(" + httpFailureTypeName(http->type()) + ")"};
    // Spelled as in the word lists, so a failure of type unknown with code 503 can still be found
    // there as panelServer.
    if (http->statusCode()) parts.append("status " + QString::number(*http->statusCode()));
    if (!http->message().empty()) parts.append(QString::fromStdString(http->message()));
    if (!http->innerError().empty()) parts.append(QString::fromStdString(http->innerError()));
    return parts.join(": ");
  }
  return errorRawText(QString::fromUtf8(error.what()));
}

QString errorRawText(const QString& error) {
  QString text = error;
  // The mark is found anywhere, and its 11 characters are cut once: "Exception: bad pad" becomes
  // "bad pad", which the subscriptionDecrypt words match.
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  if (at >= 0) text.remove(at, 11);
  return text.trimmed();
}

ErrorInfo classifyError(const std::exception& error, NvErrorStage stage, bool log) {
  return classify(&error, errorRawText(error), stage, log);
}

ErrorInfo classifyError(const QString& error, NvErrorStage stage, bool log) {
  return classify(nullptr, errorRawText(error), stage, log);
}

QString userErrorText(const std::exception& error, NvErrorStage stage) {
  const ErrorInfo info = classifyError(error, stage);
  return ErrorRegistry::remember(info.message(), info);
}

QString userErrorText(const QString& error, NvErrorStage stage) {
  const ErrorInfo info = classifyError(error, stage);
  return ErrorRegistry::remember(info.message(), info);
}

QString errorText(const std::exception& error) {
  // Returned before classification, so a panel failure with status 401 keeps the panel's own words
  // and is neither logged nor remembered here.
  if (dynamic_cast<const PanelApiException*>(&error)) return QString::fromUtf8(error.what());
  return userErrorText(error);
}

}  // namespace nerovik::shell
