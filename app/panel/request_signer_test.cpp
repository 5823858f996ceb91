/*
 * Checks the request signer against the openssl command line tool and, with a manual clock, the
 * headers it builds. Two tables then pin the rules of version comparison and of comparing URLs
 * without their host. The signature test needs a shell and openssl on the machine that runs it.
 */
#include "app/panel/request_signer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/panel/version_compare.h"
#include "app/runtime/manual_clock.h"
#include "support/peer_process.h"

namespace nerovik::panel {
namespace {

// The HMAC as the openssl command line computes it, an implementation apart from ours.
QString opensslHmac(const QString& secret, const QString& message) {
  // Both texts stand inside single quotes in a shell command, so neither may contain a single
  // quote; line feeds pass through unchanged. printf '%s' adds no final line feed, which would
  // otherwise be hashed and change the result.
  const std::string out =
      nerovik::testing::Shell("printf '%s' '" + message.toStdString() +
                              "' | openssl dgst -sha256 -hmac '" + secret.toStdString() + "' -r");
  // With -r the tool prints the digest first, then a space and the input name; the part before the
  // first space is the digest.
  return QString::fromStdString(out).section(QLatin1Char(' '), 0, 0);
}

TEST(RequestSigner, SignatureIsTheHmacOfTheFourLines) {
  const QString signature = signRequest("s3cret", "tok", "1700000000", "00ff", "/api/v1/sub");
  EXPECT_EQ(signature, opensslHmac("s3cret", "tok\n1700000000\n00ff\n/api/v1/sub"));
  // Non-ASCII secrets and tokens are used as UTF-8.
  EXPECT_EQ(signRequest("密钥", "令牌", "1", "n", "/p"), opensslHmac("密钥", "令牌\n1\nn\n/p"));
}

TEST(RequestSigner, HeadersCarryClockTimeAndAFreshNonce) {
  // The time ends in 999 milliseconds to show that the timestamp is cut and not rounded:
  // 1700000123, not 1700000124.
  runtime::ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'123'999));
  const RequestSigner signer{"client-7", "k"};
  const auto first = signer.headers("/s/path", "T");
  const auto second = signer.headers("/s/path", "T");

  EXPECT_EQ(first.at("X-Client-Id"), "client-7");
  EXPECT_EQ(first.at("X-Timestamp"), "1700000123");
  static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
  EXPECT_TRUE(hex32.match(first.at("X-Nonce")).hasMatch()) << first.at("X-Nonce").toStdString();
  EXPECT_NE(first.at("X-Nonce"), second.at("X-Nonce"));
  // The nonce is random, so the expected signature is computed from the nonce found in the
  // headers. This proves that the sent nonce is the signed one.
  EXPECT_EQ(first.at("X-Signature"),
            signRequest("k", "T", "1700000123", first.at("X-Nonce"), "/s/path"));
  EXPECT_EQ(first.size(), 4u);
}

TEST(RequestSigner, RouteClientIdReplacesTheBuiltInOneButNotTheSecret) {
  EXPECT_EQ(RequestSigner::forClientId({}).clientId, "nerovik");
  const RequestSigner routed = RequestSigner::forClientId("panel-client");
  EXPECT_EQ(routed.clientId, "panel-client");
  // Only the id changes with the route; the signature is still keyed with the secret of the build.
  EXPECT_EQ(routed.secret, RequestSigner::builtIn().secret);
  // The default build has no secret: signing stays inactive.
  EXPECT_FALSE(RequestSigner::builtIn().hasCredentials());
}

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as 0. A suffix after
  // "-" or "+" is ignored, and a part that is not a number counts as 0, as in "1.x.3". One leading
  // "v" is dropped; "vv1" still has one left and reads as 0.
  const std::vector<Case> cases = {
      {"1.2.3", "1.2.3.1", -1}, {"2", "1.9.9", 1},      {"", "0.0.0", 0},
      {"v1.2", "1.2.0", 0},     {"V1.2", "1.2", 0},     {"1.2.3-beta", "1.2.3", 0},
      {"1.2.3+7", "1.2.3", 0},  {"1.10", "1.9", 1},     {" 1.0 ", "1", 0},
      {"1.x.3", "1.0.3", 0},    {"1.2-rc+1", "1.2", 0}, {"0.0.0.0.1", "0", 1},
      {"1.2", "1.2.0.0.0", 0},  {"vv1", "0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the two sides must flip the sign, so each row tests both directions and 0 stays 0.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(IsSameUrlIgnoringHost, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  // Scheme, host and port may differ, but path and query must match as written: the same
  // parameters in another order are not equal. Identical texts match even when they are no URLs.
  const std::vector<Case> cases = {
      {"https://a.test/s?token=1", "http://b.test:8443/s?token=1", true},
      {"https://a.test/s?token=1", "https://a.test/s?token=2", false},
      {"https://a.test/s", "https://a.test/t", false},
      {"https://a.test", "https://b.test", false},  // no path to compare
      {"not a url", "not a url", true},
      {"a.test/s", "b.test/s", false},  // no scheme
      {"", "", true},
      {"https://a.test/s?x=1&y=2", "https://b.test/s?y=2&x=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSameUrlIgnoringHost(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace nerovik::panel
