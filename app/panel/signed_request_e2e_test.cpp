// Signed requests as the panel sees them: the fake panel checks every signature with Python's
// hmac and the secret it shares with the client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <nlohmann/json.hpp>

#include "app/panel/http_exchange.h"
#include "app/panel/panel_test_support.h"
#include "app/panel/request_signer.h"
#include "app/panel/signed_route.h"
#include "support/fake_panel.h"

namespace nerovik::panel {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;

class SignedRequestE2E : public ::testing::Test {
 protected:
  SignedRequestE2E() : app_(argc_, argv_) {}

  // GETs the route address for `token` with `signer`'s headers; the panel's verdict.
  Json sendSigned(const RequestSigner& signer, const QString& path, const QString& token) {
    const QUrl url = buildSubscribeUri({QString::fromStdString(panel_.BaseUrl()), path}, token);
    HttpRequest request;
    request.url = url;
    for (const auto& header : signer.headers(url.path(), token))
      request.headers.emplace_back(header.first.toUtf8(), header.second.toUtf8());
    auto response = finish(sendHttp(network_, request));
    EXPECT_TRUE(response->value) << response->error.value_or("");
    return Json::parse(panel_.Requests()).back();
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QNetworkAccessManager network_;
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT, "shared-秘密"};
};

TEST_F(SignedRequestE2E, PanelAcceptsOurSignatureAndRefusesOthers) {
  ASSERT_TRUE(panel_.Ready());
  panel_.Script("/api/v1/client/subscribe", R"([{"body": "proxies: []"}])");
  const RequestSigner good{"nerovik", "shared-秘密"};
  const RequestSigner wrongSecret{"nerovik", "other"};

  const Json accepted = sendSigned(good, "/api/v1/client/subscribe", "tok+/=");
  EXPECT_EQ(accepted["signature_ok"], true);
  // "+" and "=" are escaped; the panel reads back the token the signature covers.
  EXPECT_EQ(accepted["query"], "token=tok%2B/%3D");
  EXPECT_EQ(accepted["headers"]["X-Client-Id"], "nerovik");
  EXPECT_EQ(sendSigned(wrongSecret, "/api/v1/client/subscribe", "tok")["signature_ok"], false);
  // The signature covers the path: the same headers on another path do not pass.
  const QUrl url = buildSubscribeUri(
      {QString::fromStdString(panel_.BaseUrl()), "/api/v1/client/subscribe"}, "tok");
  HttpRequest moved;
  moved.url = url;
  moved.url.setPath("/api/v1/client/other");
  for (const auto& header : good.headers(url.path(), "tok"))
    moved.headers.emplace_back(header.first.toUtf8(), header.second.toUtf8());
  finish(sendHttp(network_, moved));
  EXPECT_EQ(Json::parse(panel_.Requests()).back()["signature_ok"], false);
}

}  // namespace
}  // namespace nerovik::panel
