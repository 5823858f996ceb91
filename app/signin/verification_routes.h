#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "app/signin/verification_request_reader.h"

namespace nerovik::signin {

// What the verification page server answers to one request.
struct VerificationAnswer {
  int status = 404;
  QByteArray contentType;  // none with an empty body
  QByteArray body;
  bool noStore = false;  // "Cache-Control: no-store"
  // The token that the request delivered.
  std::optional<QString> token;
};

// The longest token accepted, in characters after trimming.
inline constexpr int kMaxVerificationTokenLength = 8192;

// The page server's routes, P being the path token:
//   GET "/" + P               the page (a query is not part of the path)
//   POST "/" + P + "/token"   a trimmed body of 1 to 8192 characters is the token ("ok"), any
//                             other body 400
//   anything else             404
// A Host other than localhost, 127.0.0.1 or [::1] (any port) is answered 404 too: a web site
// that a DNS name rebound onto 127.0.0.1 must not reach the page or post a token.
// `bodyTooLarge`: the body went beyond the reader's limit (a token far too long). Throws when
// the body is not UTF-8.
VerificationAnswer answerVerificationRequest(const VerificationRequest& request, bool bodyTooLarge,
                                             const QString& pathToken, const QString& siteKey);

}  // namespace nerovik::signin
