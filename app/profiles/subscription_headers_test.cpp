#include "app/profiles/subscription_headers.h"

#include <gtest/gtest.h>

#include "app/profiles/official_answer.h"

namespace nerovik::profiles {
namespace {

TEST(SubscriptionUserinfoTest, ReadsTheFourFiguresAndSkipsWhatIsMalformed) {
  struct Case {
    std::optional<QString> header;
    std::int64_t upload, download, total, expire;
  };
  const Case cases[] = {
      {std::nullopt, 0, 0, 0, 0},
      {"upload=1; download=2; total=3; expire=4", 1, 2, 3, 4},
      {"UPLOAD=1; Download=2; TOTAL=3; EXPIRE=4", 0, 0, 0, 0},
      {"total=10737418240;upload=5", 5, 0, 10737418240, 0},
      // A final ";", a part without "=", an empty value or text: skipped, the rest stays.
      {"upload=1; download=2;", 1, 2, 0, 0},
      {"upload=1; junk; total=3", 1, 0, 3, 0},
      {"upload=; download=abc; total=3", 0, 0, 3, 0},
      {";;", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      // Not a decimal integer: nothing.
      {"upload=1.5; download=0x10; total=1e3; expire=99999999999999999999", 0, 0, 0, 0},
      {"upload=-1; download=+2", -1, 2, 0, 0},
      {" upload = 7 ; expire=1700000000", 7, 0, 0, 1700000000},
      {"upload=1=2", 1, 0, 0, 0},
      {"foo=1; upload=9", 9, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto info = parseSubscriptionUserinfo(c.header);
    EXPECT_EQ((std::array{info.upload, info.download, info.total, info.expire}),
              (std::array{c.upload, c.download, c.total, c.expire}))
        << c.header.value_or("<none>").toStdString();
  }
}

TEST(ContentDispositionTest, OffersTheExtendedNameBeforeThePlainOne) {
  const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
      {std::nullopt, std::nullopt},
      {"attachment", std::nullopt},
      {"attachment; filename=plain.yaml", "plain.yaml"},
      {"attachment; filename=\"quoted name.yaml\"", "quoted name.yaml"},
      {"attachment; filename=\"a \\\"b\\\".yaml\"", "a \"b\".yaml"},
      {"attachment; FILENAME=upper.yaml", "upper.yaml"},
      {"attachment; filename=plain.yaml; filename*=UTF-8''%E6%9C%BA%E5%9C%BA.yaml", "机场.yaml"},
      {"attachment; filename*=UTF-8''%E6%9C%BA%E5%9C%BA; filename=plain.yaml", "机场"},
      {"attachment; filename*=utf-8''a+b%20c", "a+b c"},
      // Only the form with two apostrophes in a row is read (no language tag).
      {"attachment; filename*=utf-8'en'a.yaml", std::nullopt},
      // No two apostrophes, a broken escape or bad UTF-8: the plain name.
      {"attachment; filename*=UTF-8'x.yaml; filename=plain.yaml", "plain.yaml"},
      {"attachment; filename*=UTF-8''%E6%9C; filename=plain.yaml", "plain.yaml"},
      {"attachment; filename*=UTF-8''%zz; filename=plain.yaml", "plain.yaml"},
      {"attachment; filename*=UTF-8''%E", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=a;b=c", "a"},
      {"attachment; novalue; filename=x", "x"},
      {"inline;filename=\"unterminated", "unterminated"},
  };
  for (const auto& [header, name] : cases) {
    EXPECT_EQ(fileNameFromContentDisposition(header), name)
        << header.value_or("<none>").toStdString();
  }
}

TEST(OfficialAnswerTest, ClassifiesByStatusAndBody) {
  using F = OfficialFailure;
  const QString yaml = "proxies: []";
  const QString page = "<!DOCTYPE html><html><body>login</body></html>";
  struct Case {
    std::optional<int> status;
    QString body;
    std::optional<F> kind;
  };
  const Case cases[] = {
      {200, yaml, std::nullopt},
      {204, yaml, std::nullopt},
      {200, "  \n ", F::unreachable},
      {200, page, F::unreachable},
      {200, "  <HTML>", F::unreachable},
      {200, "proxies: []\n# <body", F::unreachable},
      {403, page, F::unreachable},
      {403, R"({"message":"client too old"})", F::rejected},
      {401, "", F::rejected},
      {426, page, F::rejected},
      {404, yaml, F::unreachable},
      {500, yaml, F::unreachable},
      {302, yaml, F::unreachable},
      {std::nullopt, yaml, F::unreachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyOfficialAnswer(c.status, c.body), c.kind)
        << c.status.value_or(-1) << " " << c.body.toStdString();
  }
}

TEST(LooksLikeHtmlTest, PagesAreToldFromSubscriptions) {
  const struct {
    const char* text;
    bool html;
  } cases[] = {
      {"<!DOCTYPE html><p>x</p>", true},
      {"  \n<HTML lang=en>", true},
      {"proxies: []\n<BoDy>", true},
      {"x<<head>", true},
      {"a: '<b>'\nb: 1 < 2 <hea", false},
      {"<bod", false},
      {"proxies:\n  - {name: a, type: ss}", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looksLikeHtml(QString::fromUtf8(c.text)), c.html) << c.text;
}

}  // namespace
}  // namespace nerovik::profiles
