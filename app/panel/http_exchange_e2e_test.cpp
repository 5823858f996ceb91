// The app's HTTP exchange against the fake panel: redirects are followed here, and the client's
// identity stays with the host it was meant for.
#include "app/panel/http_exchange.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <nlohmann/json.hpp>

#include "app/panel/panel_test_support.h"
#include "support/fake_panel.h"

namespace nerovik::panel {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;

// Gives each test its own application, network manager and running fake panel.
class HttpExchangeE2E : public ::testing::Test {
 protected:
  HttpExchangeE2E() : app_(argc_, argv_) {}

  // A request with the six identity headers and one neutral header, Accept, which shows that a
  // redirect does not simply drop everything.
  HttpRequest identified(const std::string& url) {
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(url));
    request.headers = {{"X-Client", "client"}, {"X-Client-Id", "id"}, {"X-Timestamp", "1"},
                       {"X-Nonce", "n"},       {"X-Signature", "s"},  {"Authorization", "tok"},
                       {"Accept", "text/yaml"}};
    return request;
  }

  // Declared before `app_`, because QCoreApplication keeps references to the argument count and
  // array for as long as it lives.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QNetworkAccessManager network_;
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
};

TEST_F(HttpExchangeE2E, RedirectToAnotherHostLeavesTheIdentityBehind) {
  ASSERT_TRUE(panel_.Ready());
  const std::string port = std::to_string(panel_.Port());
  // 127.0.0.1 and localhost are one server but two hosts.
  panel_.Script("/away", R"([{"status": 302, "headers": {"Location": "http://localhost:)" + port +
                             R"(/landed"}}])");
  // A relative target stays on the same host, and 307 keeps the method.
  panel_.Script("/near", R"([{"status": 307, "headers": {"Location": "/landed"}}])");
  panel_.Script("/landed", R"([{"status": 200, "body": "yaml"}])");

  auto away = finish(sendHttp(network_, identified(panel_.BaseUrl() + "/away")));
  ASSERT_TRUE(away->value) << away->error.value_or("");
  EXPECT_EQ(away->value->status, 200);
  EXPECT_EQ(away->value->body, "yaml");
  auto near = finish(sendHttp(network_, identified(panel_.BaseUrl() + "/near")));
  ASSERT_TRUE(near->value) << near->error.value_or("");

  const Json seen = Json::parse(panel_.Requests());
  // Two requests for each exchange, in order: 0 is /away, 1 is /landed on localhost, 2 is /near
  // and 3 is /landed on the first host. The checks below rely on these positions.
  ASSERT_EQ(seen.size(), 4u);
  const std::vector<std::string> identity = {"X-Client", "X-Client-Id", "X-Timestamp",
                                             "X-Nonce",  "X-Signature", "Authorization"};
  EXPECT_EQ(seen[1]["host"], "localhost:" + port);
  for (const std::string& name : identity) {
    // Shows that the headers were really sent at first; without this, their absence after the
    // redirect would prove nothing.
    EXPECT_TRUE(seen[0]["headers"].contains(name)) << name;
    EXPECT_FALSE(seen[1]["headers"].contains(name)) << "sent to another host: " << name;
    EXPECT_TRUE(seen[3]["headers"].contains(name)) << "dropped on the same host: " << name;
  }
  EXPECT_EQ(seen[1]["headers"]["Accept"], "text/yaml");
}

TEST_F(HttpExchangeE2E, RedirectsAreBoundedAndBodiesToo) {
  ASSERT_TRUE(panel_.Ready());
  // The target is the path itself, so only the redirect limit ends the exchange.
  panel_.Script("/loop", R"([{"status": 302, "headers": {"Location": "/loop"}}])");
  panel_.Script("/big", R"([{"status": 200, "body": ")" + std::string(5000, 'x') + R"("}])");
  HttpRequest loop = identified(panel_.BaseUrl() + "/loop");
  loop.maxRedirects = 3;
  // The exception's message comes back as the error text, which tells this failure from other bad
  // responses.
  auto looped = finish(sendHttp(network_, loop));
  EXPECT_EQ(looped->error, "too many redirects");
  EXPECT_EQ(Json::parse(panel_.Requests()).size(), 4u);  // the first request and 3 redirects

  HttpRequest big = identified(panel_.BaseUrl() + "/big");
  // Below the 5000 bytes of the scripted body, so the download is refused.
  big.maxBodyBytes = 4096;
  EXPECT_EQ(finish(sendHttp(network_, big))->error, "response body too large");
  // The bound is inclusive: a body of exactly 5000 bytes passes.
  big.maxBodyBytes = 5000;
  auto fits = finish(sendHttp(network_, big));
  ASSERT_TRUE(fits->value);
  EXPECT_EQ(fits->value->body.size(), 5000);
}

}  // namespace
}  // namespace nerovik::panel
