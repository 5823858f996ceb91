#include "app/state/sign_in_token.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <string>

namespace nerovik::state {
namespace {

// A token whose middle part is `payload` in unpadded base64url.
QString tokenWith(const QByteArray& payload) {
  const QByteArray middle =
      payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(middle) +
         QStringLiteral(".c2lnbmF0dXJl");
}

struct SessionCase {
  const char* name;
  QString authData;
  std::optional<QString> session;
};

TEST(SignInTokenTest, SessionFromAuthData) {
  const QString plain = tokenWith(R"({"session":"s-42","exp":1})");
  const QByteArray padded =
      QByteArray(R"({"session":"s-421"})").toBase64(QByteArray::Base64UrlEncoding);
  ASSERT_TRUE(padded.endsWith('='));  // the case below really carries padding
  const SessionCase cases[] = {
      {"plain token", plain, QStringLiteral("s-42")},
      {"bearer prefix in any case, blanks around", "  BeaReR   " + plain + "\n",
       QStringLiteral("s-42")},
      {"padding present", "h." + QString::fromLatin1(padded) + ".s", QStringLiteral("s-421")},
      {"non-ASCII session", tokenWith(R"({"session":"会话"})"), QStringLiteral("会话")},
      {"two parts", plain.section(u'.', 0, 1), std::nullopt},
      {"four parts", plain + ".extra", std::nullopt},
      {"empty text", QString(), std::nullopt},
      {"session empty", tokenWith(R"({"session":""})"), std::nullopt},
      {"session a number", tokenWith(R"({"session":42})"), std::nullopt},
      {"session missing", tokenWith(R"({"user":"a"})"), std::nullopt},
      {"payload an array", tokenWith(R"(["session"])"), std::nullopt},
      {"payload not JSON", tokenWith("session"), std::nullopt},
      {"payload with trailing text", tokenWith(R"({"session":"a"} x)"), std::nullopt},
      {"malformed UTF-8", tokenWith("{\"session\":\"\xff\xfe\"}"), std::nullopt},
      {"standard base64 characters", "h." + plain.section(u'.', 1, 1) + "+/.s", std::nullopt},
      {"length no encoder gives", "h.eyJzZXNzaW9uIjoiYSJ9A.s", std::nullopt},
      {"not base64 at all", "a.!!!!.c", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionFromAuthData(c.authData), c.session) << c.name;
  }
}

TEST(SignInTokenTest, PayloadKeepsEveryMember) {
  const auto payload = decodeJwtPayload(tokenWith(R"({"session":"s","n":3,"nested":{"a":[1]}})"));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->value("n").toInt(), 3);
  EXPECT_EQ(payload->value("nested").toObject().value("a").toArray().size(), 1);
}

}  // namespace
}  // namespace nerovik::state
