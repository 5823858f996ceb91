/*
 * Decides the answer to one parsed request: the Host header is checked first, then method and path
 * pick the page or the token post. A request that matches neither gets the default
 * VerificationAnswer unchanged, and answer.token is set only for an accepted token.
 */
#include "app/signin/verification_routes.h"

#include <QStringDecoder>
#include <stdexcept>

#include "app/signin/verification_page.h"

namespace nerovik::signin {
namespace {

// Drops the port before comparing: "localhost:1" becomes "localhost" and "[::1]:80" becomes
// "[::1]", whose own colons need the bracket branch. A missing header or an unclosed bracket
// leaves a text that matches nothing.
bool isLoopbackHost(const std::string& hostHeader) {
  QString host = QString::fromLatin1(hostHeader.data(), static_cast<qsizetype>(hostHeader.size()))
                     .trimmed()
                     .toLower();
  if (host.startsWith(u'[')) {
    host = host.left(host.indexOf(u']') + 1);
  } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
    host = host.left(colon);
  }
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
         host == QLatin1String("[::1]");
}

QString strictUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // The decoder substitutes malformed bytes instead of failing, so the error must be asked for;
  // the exception passes through answerVerificationRequest() to its caller.
  if (decoder.hasError()) throw std::runtime_error("the token is not UTF-8");
  return text;
}

}  // namespace

VerificationAnswer answerVerificationRequest(const VerificationRequest& request, bool bodyTooLarge,
                                             const QString& pathToken, const QString& siteKey) {
  VerificationAnswer answer;
  if (!isLoopbackHost(request.host)) return answer;
  const std::string target = request.target.substr(0, request.target.find('?'));
  const std::string pagePath = "/" + pathToken.toStdString();
  if (request.method == "GET" && target == pagePath) {
    answer.status = 200;
    answer.contentType = "text/html; charset=utf-8";
    answer.noStore = true;
    answer.body = verificationPageHtml(siteKey).toUtf8();
    return answer;
  }
  if (request.method == "POST" && target == pagePath + "/token") {
    // Set before the checks so that each early return below reports 400.
    answer.status = 400;
    if (bodyTooLarge) return answer;
    const QString token = strictUtf8(request.body).trimmed();
    if (token.isEmpty() || token.size() > kMaxVerificationTokenLength) return answer;
    answer.status = 200;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = "ok";
    answer.token = token;
  }
  return answer;
}

}  // namespace nerovik::signin
