// The verification page server against curl, which posts tokens over IPv4 and IPv6 as the
// page's script would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/signin/human_verification.h"
#include "app/signin/verification_dialog.h"

namespace nerovik::signin {
namespace {

using panel::testing::runUntil;
using runtime::Millis;

// The body is kept as raw bytes, without the newline and status that curl prints after it.
struct CurlAnswer {
  int status = 0;  // 0: no answer (refused, reset)
  QByteArray body;
};

// Runs curl while Qt's loop serves the page.
CurlAnswer curl(const QString& url, const QStringList& extra = {},
                const std::optional<QByteArray>& postBody = std::nullopt) {
  // -g keeps curl from reading the brackets of "[::1]" as a URL range. -w prints a newline and the
  // status after the body, which is what the split below cuts at.
  QStringList args{"-s", "-g", "--max-time", "5", "-o", "-", "-w", "\n%{http_code}"};
  if (postBody)
    args << "-H"
         << "Content-Type: text/plain"
         << "--data-binary"
         << "@-";
  // "@-" has curl read the body from its standard input, so a body of 100,000 bytes or one that
  // isn't text needs no place on the command line.
  args << extra << url;
  QProcess process;
  process.start("curl", args);
  process.waitForStarted();
  if (postBody) process.write(*postBody);
  // The end of input is the end of the body; curl reads until it comes before it sends a post.
  process.closeWriteChannel();
  // The page server lives in this thread, so the wait has to keep the event loop turning. A
  // blocking waitForFinished would leave curl without an answer.
  runUntil([&] { return process.state() == QProcess::NotRunning; });
  const QByteArray output = process.readAllStandardOutput();
  // The last newline is the one from -w, so newlines within the body survive: "a\nb\n200" gives
  // 200 and "a\nb". Without a connection curl prints 000, which becomes status 0.
  const qsizetype split = output.lastIndexOf('\n');
  return {output.mid(split + 1).toInt(), output.left(split)};
}

class HumanVerificationInterop : public ::testing::Test {
 protected:
  // QCoreApplication keeps a reference to argc and the pointer to argv, so these members stand
  // before app_ and outlive it.
  int argc_ = 1;
  char name_[8] = "interop";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  runtime::ManualClock clock_;
};

// "http://localhost:<port>/<path>" as 127.0.0.1 and [::1] addresses.
QString onIpv4(const QString& pageUrl) {
  return QString(pageUrl).replace("localhost", "127.0.0.1");
}
QString onIpv6(const QString& pageUrl) {
  return QString(pageUrl).replace("localhost", "[::1]");
}

TEST_F(HumanVerificationInterop, ServesThePageAndTakesTheFirstTokenOnBothFamilies) {
  // The quote in the key shows that the page escapes it inside the data-sitekey attribute.
  auto attempt = HumanVerification::open(QStringLiteral("site\"key"));
  ASSERT_TRUE(attempt->servesIpv6());
  const QString page = attempt->pageUrl();
  ASSERT_TRUE(page.startsWith("http://localhost:" + QString::number(attempt->port()) + "/"));
  // Section 3 is all that follows the third slash, here the random-looking path: "http:", "",
  // "localhost:port", path.
  EXPECT_EQ(page.section('/', 3).size(), 32);
  EXPECT_NE(HumanVerification::open("k")->pageUrl().section('/', 3), page.section('/', 3));
  auto result = panel::testing::start(attempt->result());

  const CurlAnswer served = curl(onIpv4(page) + "?hl=zh");
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(served.body.contains("data-sitekey=\"site&quot;key\""));
  EXPECT_EQ(curl(onIpv6(page)).status, 200);
  EXPECT_EQ(curl(page).status, 200);  // localhost, as the browser is sent
  // The path has to match exactly; one more slash is already another address.
  EXPECT_EQ(curl(onIpv4(page) + "/").status, 404);
  // The right path isn't enough: a request that names a foreign host gets 404, for the page and
  // for the token post alike.
  EXPECT_EQ(curl(onIpv4(page), {"-H", "Host: rebound.example"}).status, 404);
  EXPECT_EQ(curl(onIpv4(page) + "/token", {"-H", "Host: rebound.example"}, "tok").status, 404);
  // One byte above the longest accepted token of 8192. None of these refusals ends the wait for a
  // token.
  EXPECT_EQ(curl(onIpv4(page) + "/token", {}, QByteArray(8193, 'x')).status, 400);
  EXPECT_EQ(curl(onIpv4(page) + "/token", {}, QByteArray(100'000, 'x')).status, 400);
  EXPECT_EQ(curl(onIpv4(page) + "/token", {}, " \n").status, 400);
  EXPECT_FALSE(result->finished);

  const QByteArray longest(8192, 't');
  // The body has 2 + 8192 + 1 = 8195 bytes and still passes, so the limit counts the token after
  // trimming.
  const CurlAnswer taken = curl(onIpv6(page) + "/token", {}, "  " + longest + "\n");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, "ok");
  ASSERT_TRUE(runUntil([&] { return result->finished; }));
  EXPECT_EQ(result->value, QString::fromLatin1(longest));
  EXPECT_EQ(panel::testing::finish(attempt->result())->value, QString::fromLatin1(longest));

  // A second token is thanked for and dropped.
  EXPECT_EQ(curl(onIpv4(page) + "/token", {}, "second").body, "ok");
  EXPECT_EQ(result->value, QString::fromLatin1(longest));
  clock_.advance(Millis(999));
  EXPECT_EQ(curl(onIpv4(page)).status, 200);
  clock_.advance(Millis(1));  // closed a second after the token
  EXPECT_EQ(curl(onIpv4(page)).status, 0);
  EXPECT_EQ(curl(onIpv6(page)).status, 0);
}

// The dialog closes as soon as the token arrives, and with it the attempt: the page must still
// get its "ok" (else it never says the verification is complete).
TEST_F(HumanVerificationInterop, TheTokensOkLeavesEvenWhenTheAttemptClosesAtOnce) {
  auto attempt = HumanVerification::open(QStringLiteral("k"));
  // The attempt is a parameter because the coroutine frame keeps parameters, while a capture would
  // stay in the lambda object.
  auto closeOnToken = [](HumanVerification* taken) -> QCoro::Task<> {
    auto waiting = taken->result();
    co_await std::move(waiting);
    taken->close();
  };
  auto closed = panel::testing::start(panel::testing::completion(closeOnToken(attempt.get())));
  const CurlAnswer taken = curl(onIpv4(attempt->pageUrl()) + "/token", {}, "tok");
  EXPECT_TRUE(closed->finished);
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, "ok");
  // An explicit close takes effect without the extra second, as the clock was not moved.
  EXPECT_EQ(curl(onIpv4(attempt->pageUrl())).status, 0);
}

TEST_F(HumanVerificationInterop, BrokenRequestsAreAnsweredWith500AndTheAttemptGoesOn) {
  panel::testing::LogLines log;
  auto attempt = HumanVerification::open(QStringLiteral("k"));
  // These bytes are not valid UTF-8, so they take the error path with 500, unlike the 400 for an
  // empty or overlong token.
  EXPECT_EQ(curl(onIpv4(attempt->pageUrl()) + "/token", {}, "\xff\xfe").status, 500);
  EXPECT_EQ(log.count("recaptcha page error: "), 1);
  EXPECT_EQ(curl(onIpv4(attempt->pageUrl())).status, 200);
  EXPECT_FALSE(attempt->finished());
}

// Records what the dialog asks for. closedWith has two levels: the outer one tells whether the
// dialog closed, the inner one holds the token or none. The callbacks point at the probe, so it
// must outlive the dialog and is declared first.
struct DialogProbe {
  QStringList opened;
  bool browserWorks = true;
  std::optional<std::optional<QString>> closedWith;
  VerificationDialog::Callbacks callbacks() {
    return {[this](const QString& url) {
              opened << url;
              return browserWorks;
            },
            [this](const std::optional<QString>& token) { closedWith = token; },
            {}};
  }
};

TEST_F(HumanVerificationInterop, RetryMovesToANewAddressAndTheOldOneStopsAnswering) {
  DialogProbe probe;
  VerificationDialog dialog(QStringLiteral("k"), probe.callbacks());
  dialog.start();
  ASSERT_EQ(probe.opened.size(), 1);
  const QString first = probe.opened.last();
  EXPECT_EQ(first, dialog.attempt()->pageUrl());
  dialog.reopen();  // same attempt, same address
  EXPECT_EQ(probe.opened.last(), first);

  dialog.retry();
  // Three openings: start, reopen and retry.
  ASSERT_EQ(probe.opened.size(), 3);
  const QString second = probe.opened.last();
  EXPECT_NE(second.section('/', 2, 2), first.section('/', 2, 2));  // another port
  EXPECT_NE(second.section('/', 3), first.section('/', 3));        // another path
  EXPECT_EQ(curl(onIpv4(first)).status, 0);
  EXPECT_EQ(dialog.errorText(), std::nullopt);  // the cancellation reports to nobody

  EXPECT_EQ(curl(onIpv4(second) + "/token", {}, "from-the-page").status, 200);
  ASSERT_TRUE(runUntil([&] { return probe.closedWith.has_value(); }));
  EXPECT_EQ(*probe.closedWith, QStringLiteral("from-the-page"));
  clock_.advance(Millis(1'000));
}

TEST_F(HumanVerificationInterop, TimeOutAndBrowserFailureShowTheirTexts) {
  DialogProbe probe;
  probe.browserWorks = false;
  VerificationDialog dialog(QStringLiteral("k"), probe.callbacks());
  dialog.start();
  EXPECT_EQ(dialog.errorText(), QStringLiteral("无法打开浏览器，请稍后重试"));
  const QString page = dialog.attempt()->pageUrl();
  EXPECT_EQ(curl(onIpv4(page)).status, 200);  // the attempt keeps waiting

  // With the last millisecond below this makes 300,000 ms, five minutes. Time spent in curl
  // doesn't count, as the test moves the clock by hand.
  clock_.advance(Millis(299'999));
  EXPECT_EQ(curl(onIpv4(page)).status, 200);
  clock_.advance(Millis(1));
  EXPECT_EQ(dialog.errorText(), QStringLiteral("人机验证超时，请重试"));
  EXPECT_EQ(curl(onIpv4(page)).status, 0);
  // A time-out leaves the dialog open with its text; closing it takes the cancel below, which
  // reports no token.
  EXPECT_FALSE(probe.closedWith.has_value());

  dialog.cancel();
  ASSERT_TRUE(probe.closedWith.has_value());
  EXPECT_EQ(*probe.closedWith, std::nullopt);
}

}  // namespace
}  // namespace nerovik::signin
