#include "app/signin/verification_routes.h"

#include <gtest/gtest.h>

#include "app/shell/ui_language.h"
#include "app/signin/verification_page.h"

namespace nerovik::signin {
namespace {

const QString kPath = QStringLiteral("0123456789abcdef0123456789abcdef");

VerificationRequest request(std::string method, std::string target, std::string body = {},
                            std::string host = "localhost:5000") {
  return VerificationRequest{std::move(method), std::move(target), std::move(host),
                             std::move(body)};
}

TEST(VerificationRoutesTest, OnlyThePageAndTheTokenPathAnswer) {
  const std::string page = "/" + kPath.toStdString();
  const std::string token = page + "/token";
  const std::string longest(8192, 't');
  std::string longestChinese;
  for (int i = 0; i < 8192; ++i)
    longestChinese += "中";  // 3 bytes each: the length counts characters
  struct Case {
    const char* name;
    VerificationRequest request;
    int status;
    std::optional<QString> token;
  };
  const Case cases[] = {
      {"page", request("GET", page), 200, {}},
      {"page with a query", request("GET", page + "?hl=zh"), 200, {}},
      {"page with a final slash", request("GET", page + "/"), 404, {}},
      {"page under another token", request("GET", "/0123456789abcdef0123456789abcdee"), 404, {}},
      {"root", request("GET", "/"), 404, {}},
      {"lower-case method", request("get", page), 404, {}},
      {"post to the page", request("POST", page, "tok"), 404, {}},
      {"get of the token path", request("GET", token), 404, {}},
      {"token", request("POST", token, "tok-1"), 200, QStringLiteral("tok-1")},
      {"token with blanks and a line break", request("POST", token, "  tok-2 \r\n"), 200,
       QStringLiteral("tok-2")},
      {"8192 characters", request("POST", token, longest), 200, QString::fromStdString(longest)},
      {"8192 characters and blanks", request("POST", token, " " + longest + "\n"), 200,
       QString::fromStdString(longest)},
      {"8193 characters", request("POST", token, longest + "t"), 400, {}},
      {"8192 Chinese characters", request("POST", token, longestChinese), 200,
       QString::fromStdString(longestChinese)},
      {"8193 Chinese characters", request("POST", token, longestChinese + "中"), 400, {}},
      {"empty token", request("POST", token, ""), 400, {}},
      {"blank token", request("POST", token, " \n\t"), 400, {}},
      {"query on the token path", request("POST", token + "?a=b", "tok-3"), 200,
       QStringLiteral("tok-3")},
      {"127.0.0.1 host", request("GET", page, "", "127.0.0.1:5000"), 200, {}},
      {"IPv6 host", request("GET", page, "", "[::1]:5000"), 200, {}},
      {"host in capitals without port", request("GET", page, "", "LOCALHOST"), 200, {}},
      {"rebound name", request("GET", page, "", "attacker.example:5000"), 404, {}},
      {"rebound name posting", request("POST", token, "tok", "attacker.example"), 404, {}},
      {"name starting like localhost", request("GET", page, "", "localhost.example"), 404, {}},
      {"no host", request("GET", page, "", ""), 404, {}},
  };
  for (const Case& c : cases) {
    const VerificationAnswer answer = answerVerificationRequest(c.request, false, kPath, "key");
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.token, c.token) << c.name;
    if (answer.token) {
      EXPECT_EQ(answer.body, "ok") << c.name;
    }
    if (c.status != 200) {
      EXPECT_TRUE(answer.body.isEmpty()) << c.name;
    }
  }

  const VerificationAnswer served =
      answerVerificationRequest(request("GET", page), false, kPath, "k");
  EXPECT_EQ(served.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(served.noStore);

  // Beyond the reader's limit: the token path refuses it like any overlong token.
  EXPECT_EQ(answerVerificationRequest(request("POST", token), true, kPath, "k").status, 400);
  // A body that is not UTF-8 is a broken request.
  EXPECT_THROW(answerVerificationRequest(request("POST", token, "ab\xff"), false, kPath, "k"),
               std::runtime_error);
}

TEST(VerificationRoutesTest, PageEscapesTheSiteKeyAndStaysChinese) {
  EXPECT_EQ(escapeHtmlAttribute(QStringLiteral("a\"b<c>&d'")),
            QStringLiteral("a&quot;b&lt;c&gt;&amp;d'"));
  const QString hostile = QStringLiteral("key\" onload=\"alert(1)");
  const QString page = verificationPageHtml(hostile);
  EXPECT_TRUE(page.contains(QStringLiteral("data-sitekey=\"key&quot; onload=&quot;alert(1)\"")));
  EXPECT_FALSE(page.contains(hostile));
  EXPECT_TRUE(page.contains(QStringLiteral("data-callback=\"onToken\"")));
  EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"zh-CN\">")));
  EXPECT_TRUE(page.contains(QStringLiteral("<title>Nerovik · 人机验证</title>")));
  EXPECT_TRUE(page.contains(QStringLiteral("验证完成，请返回 Nerovik 客户端继续")));

  shell::setUiLanguage("en");
  const QString english = verificationPageHtml(QStringLiteral("k"));
  shell::setUiLanguage("zh");
  EXPECT_TRUE(english.contains(QStringLiteral("<h1>Nerovik 人机验证</h1>")));
  EXPECT_TRUE(english.contains(QStringLiteral("请勾选下方的验证框")));
  EXPECT_TRUE(
      english.contains(QStringLiteral("Verification complete, please return to the Nerovik app")));
  EXPECT_FALSE(english.contains(QStringLiteral("验证完成")));
}

}  // namespace
}  // namespace nerovik::signin
