#include "app/shell/redactor.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "app/records/core_reports.h"
#include "app/runtime/manual_clock.h"
#include "app/shell/app_log.h"
#include "app/shell/config_dns.h"
#include "app/shell/now_text.h"
#include "app/shell/word_masker.h"

namespace nerovik::shell {
namespace {

// The word masking done the slow way: one search and replace per word, longest word first.
QString MaskWordByWord(QString text, QStringList words) {
  std::sort(words.begin(), words.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& word : words)
    text.replace(word, "***");
  return text;
}

TEST(RedactorTest, PatternMaskers) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"GET /api?token=abc123&page=2 done", "GET /api?token=***&page=2 done"},
      {"auth_data=x1 EMAIL=a@b.c key='k' Secret=\"s\"",
       "auth_data=*** EMAIL=*** key='k' Secret=\"s\""},
      {"api_key=zz&x=1", "api_key=***&x=1"},
      {R"({"password": "pa\"ss", "Token": 42})", R"({"password": "***", "Token": 42})"},
      {R"({"Authorization":"Bearer x","name":"n"})", R"({"Authorization":"***","name":"n"})"},
      {R"({"secret" : "a\\", "b": "c"})", R"({"secret" : "***", "b": "c"})"},
      {"https://user:pass@example.com/path?q=1", "https://***@example.com/path?q=1"},
      {"ss://onlyuser@1.2.3.4:8388#name", "ss://***@1.2.3.4:8388#name"},
      {"mail me at someone@example.com", "mail me at someone@example.com"},
      {"nothing to hide here", "nothing to hide here"},
      {"open https://c.test/widget?website_token=w&cw_conversation=ey.J9.s&locale=en",
       "open https://c.test/widget?website_token=***&cw_conversation=***&locale=en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redactor::redact(QString::fromUtf8(c.text)), QString::fromUtf8(c.redacted)) << c.text;
  }
}

TEST(RedactorTest, AppLogPrefixesAndRedactsAndStampsTheEntry) {
  runtime::ManualClock clock(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678)));
  std::vector<records::Log> entries;
  AppLog::log("before the controller");
  AppLog::setEntrySink([&entries](const records::Log& entry) { entries.push_back(entry); });
  AppLog::log("fetch https://panel.test/sub?token=abc&flag=1");
  AppLog::setEntrySink({});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].logLevel, records::LogLevel::app);
  EXPECT_EQ(entries[0].payload, "[Nerovik] fetch https://panel.test/sub?token=***&flag=1");
  EXPECT_EQ(entries[0].dateTime, "2025-01-02 03:04:05.678");
  EXPECT_EQ(nowText().size(), 23);
}

TEST(RedactorTest, WordsAreTrimmedAndNeedFourCharacters) {
  Redactor::addSensitiveWords({"abc", "  wxyz  ", "longer.wxyz.example"});
  EXPECT_EQ(Redactor::maskSensitiveWords("abc wxyz"), "abc ***");
  // The longer word holds the shorter one and goes whole.
  EXPECT_EQ(Redactor::maskSensitiveWords("to longer.wxyz.example now"), "to *** now");
  EXPECT_EQ(Redactor::redact("host=longer.wxyz.example"), "host=***");
  EXPECT_EQ(Redactor::maskSensitiveWords("WXYZ"), "WXYZ");
}

TEST(RedactorTest, CollectsServersOfACoreConfiguration) {
  const auto config = nlohmann::json::parse(R"({
    "dns": {"nameserver": ["https://doh.collect.test/dns-query"],
            "nameserver-policy": {"+.lan": ["10.9.8.7"]},
            "fallback": "tls://fallback.collect.test:853", "enhanced-mode": "fake-ip"},
    "proxies": [{"name": "a", "server": "ss.collect.test"}, "not a map", {"name": "b", "server": 8}],
    "rules": ["MATCH,DIRECT"]
  })");
  Redactor::collectSensitiveWords(config);
  EXPECT_EQ(Redactor::maskSensitiveWords("via https://doh.collect.test/dns-query"), "via ***");
  EXPECT_EQ(Redactor::maskSensitiveWords("doh.collect.test 10.9.8.7 ss.collect.test"),
            "*** *** ***");
  EXPECT_EQ(Redactor::maskSensitiveWords("fallback.collect.test"), "***");
  EXPECT_EQ(Redactor::maskSensitiveWords("fake-ip MATCH,DIRECT"), "fake-ip MATCH,DIRECT");
}

TEST(RedactorTest, EnsureDnsEnabled) {
  struct Case {
    const char* config;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"dns": {"enable": false, "nameserver": []}})", false},
      {R"({"dns": {"enable": false, "nameserver-policy": {"a": "1.1.1.1"}}})", true},
      {R"({"dns": {"proxy-server-nameserver": ["1.1.1.1"]}})", true},
      {R"({"dns": {"nameserver": ["1.1.1.1"]}})", true},
      {R"({"dns": "off"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    auto config = nlohmann::json::parse(c.config);
    const auto before = config;
    EXPECT_EQ(ensureDnsEnabled(config), c.enabled) << c.config;
    if (c.enabled) {
      EXPECT_EQ(config["dns"]["enable"], true);
    } else {
      EXPECT_EQ(config, before);
    }
  }
}

TEST(WordMaskerTest, LongestFirstTable) {
  struct Case {
    QStringList words;
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {{"sub.example.com", "example.com"}, "a sub.example.com b example.com", "a *** b ***"},
      {{"abcd", "bcdef"}, "abcdef", "a***"},  // the longer word, though it starts later
      {{"aaaa"}, "aaaaaaaaa", "******a"},
      {{"1.2.3.4", "1.2.3.45"}, "1.2.3.45 1.2.3.4", "*** ***"},
      {{"服务器地址", "地址和端口号"}, "服务器地址和端口号", "服务器***"},
      {{"word"}, "", ""},
      {{}, "word", "word"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordMasker(c.words).mask(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked))
        << c.text;
  }
}

// Random words of distinct lengths over a small alphabet overlap often; the one-pass result must
// be the word-by-word one.
TEST(WordMaskerTest, AgreesWithWordByWordReplacement) {
  QRandomGenerator random(7);
  auto randomText = [&random](int length) {
    QString text;
    for (int i = 0; i < length; ++i)
      text.append(QChar(u'a' + random.bounded(3)));
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    QStringList words;
    const int count = 1 + random.bounded(5);
    for (int i = 0; i < count; ++i)
      words.append(randomText(2 + i));
    std::shuffle(words.begin(), words.end(), std::mt19937(round));
    const QString text = randomText(random.bounded(40));
    ASSERT_EQ(WordMasker(words).mask(text), MaskWordByWord(text, words))
        << text.toStdString() << " / " << words.join(',').toStdString();
  }
}

}  // namespace
}  // namespace nerovik::shell
