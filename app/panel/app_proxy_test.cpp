#include "app/panel/app_proxy.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::panel {
namespace {

using runtime::Millis;

class AppProxyTest : public ::testing::Test {
 protected:
  AppProxyTest() {
    routing().setInputs({[this] { return on; }, [] { return 7891; }});
    routing().setPanelHostTest([](const QString& host) { return host == "panel.test"; });
    routing().clearDirectFailures();
  }
  ~AppProxyTest() override {
    routing().setInputs({});
    routing().setPanelHostTest({});
    routing().clearDirectFailures();
  }
  static AppRouting& routing() { return AppRouting::instance(); }

  runtime::ManualClock clock;
  bool on = true;
};

TEST_F(AppProxyTest, RuleTable) {
  struct Case {
    bool connectionOn;
    const char* url;
    const char* rule;
  };
  const std::vector<Case> cases = {
      {true, "http://127.0.0.1:9090/x", "DIRECT"},
      {true, "https://PANEL.test/api", "DIRECT; PROXY localhost:7891"},
      {true, "https://other.test/", "PROXY localhost:7891"},
      // Only the loopback address itself is direct by name.
      {true, "http://localhost:8080/", "PROXY localhost:7891"},
      {false, "https://panel.test/api", "DIRECT"},
      {false, "https://other.test/", "DIRECT"},
  };
  for (const Case& c : cases) {
    on = c.connectionOn;
    EXPECT_EQ(appProxyFor(QUrl(c.url)), c.rule) << c.url << " on=" << c.connectionOn;
  }
}

TEST_F(AppProxyTest, DirectFailureRoutesThePanelHostThroughTheProxyForTenMinutes) {
  routing().recordDirectFailure("Panel.Test");
  const QUrl url("https://panel.test/api");
  EXPECT_EQ(appProxyFor(url), "PROXY localhost:7891");
  clock.advance(Millis(600'000));
  EXPECT_EQ(appProxyFor(url), "PROXY localhost:7891");
  clock.advance(Millis(1'000));
  EXPECT_EQ(appProxyFor(url), "DIRECT; PROXY localhost:7891");
  // Without a panel-host test nothing is a panel host.
  routing().setPanelHostTest({});
  EXPECT_EQ(appProxyFor(url), "PROXY localhost:7891");
}

}  // namespace
}  // namespace nerovik::panel
