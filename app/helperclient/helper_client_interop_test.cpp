// The helper client's reading of answers, against nginx playing the helper service: only an
// exact digest is a match and only an empty 200 answer is a success.
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

#include "app/helperclient/helper_client.h"
#include "support/nginx_server.h"
#include "support/ports.h"

namespace nerovik::helperclient {
namespace {

const std::string kDigest(64, 'c');

class HelperClientInterop : public ::testing::Test {
 protected:
  HelperClient::Options Options(const std::string& prefix) {
    HelperClient::Options options;
    options.base = QUrl(QString::fromStdString(nginx_.Url(prefix)));
    options.expectedCoreDigest = kDigest;
    options.coreExecutable = QStringLiteral("/opt/nerovik/NerovikCore");
    return options;
  }

  int argc_ = 1;
  char name_[8] = "interop";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  // Each case is a directory of routes: /<case>/ping, /<case>/start, /<case>/stop.
  nerovik::testing::NginxServer nginx_{nerovik::testing::NginxOptions{
      .locations = "location = /exact/ping { return 200 '" + kDigest + "'; }\n" +
                   "location = /newline/ping { return 200 '" + kDigest + "\n'; }\n" +
                   "location = /upper/ping { return 200 '" + std::string(64, 'C') + "'; }\n" +
                   "location = /error/ping { return 500 '" + kDigest + "'; }\n" +
                   "location = /exact/start { return 200 ''; }\n" +
                   "location = /exact/stop { return 200 ''; }\n" +
                   "location = /refusal/start { return 200 'The SHA256 hash of the program'; }\n" +
                   "location = /refusal/stop { return 200 'no'; }\n" +
                   "location = /error/start { return 403 ''; }\n"}};
};

TEST_F(HelperClientInterop, OnlyTheExactDigestAndEmptySuccessAnswersCount) {
  ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
  struct Case {
    const char* prefix;
    bool ping, start, stop;
  };
  const Case cases[] = {
      {"/exact", true, true, true},      {"/newline", false, false, false},
      {"/upper", false, false, false},   {"/error", false, false, false},
      {"/refusal", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    HelperClient client(Options(c.prefix));
    EXPECT_EQ(QCoro::waitFor(client.ping()), c.ping);
    EXPECT_EQ(QCoro::waitFor(client.start(QStringLiteral("7000"), QStringLiteral("t"))), c.start);
    EXPECT_EQ(QCoro::waitFor(client.stop()), c.stop);
  }

  // No digest of our own matches nothing, not even an empty answer.
  auto options = Options("/exact");
  options.expectedCoreDigest.clear();
  EXPECT_FALSE(QCoro::waitFor(HelperClient(options).ping()));
  // Nobody listening.
  HelperClient::Options nobody;
  nobody.base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(nerovik::testing::FreePort()));
  nobody.expectedCoreDigest = kDigest;
  HelperClient unanswered(nobody);
  EXPECT_FALSE(QCoro::waitFor(unanswered.ping()));
  EXPECT_FALSE(QCoro::waitFor(unanswered.start(QStringLiteral("7000"), QString())));
}

}  // namespace
}  // namespace nerovik::helperclient
