#include "helper/service/hub/helper_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "helper/service/hub/core_digest.h"
#include "platform/process/fake_process.h"

namespace helper::service::hub {
namespace {

using platform::process::FakeLauncher;

const std::string kCore = "/opt/nerovik/NerovikCore";
const std::string kOther = "/tmp/other";

class HelperRoutesTest : public ::testing::Test {
 protected:
  HelperRoutesTest() {
    launcher_.Add(kCore, {.content = "the core program", .error_output = "core says hi\n"});
    launcher_.Add(kOther, {.content = "another program"});
    digest_ = Sha256OfProgram(launcher_.Open(kCore).get());
    other_digest_ = Sha256OfProgram(launcher_.Open(kOther).get());
    routes_ = std::make_unique<HelperRoutes>(digest_, launcher_, slot_, logs_);
  }

  HelperAnswer Call(std::string target, std::string body = "",
                    std::optional<std::string> content_type = std::nullopt) {
    return routes_->Handle({std::move(target), std::move(content_type), std::move(body), false});
  }

  HelperAnswer StartCore(const std::string& path, const std::string& arg) {
    return Call("/start", R"({"path":")" + path + R"(","arg":")" + arg + R"("})");
  }

  std::string MismatchText(const std::string& computed) {
    return "The SHA256 hash of the program requesting execution is: " + computed +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           digest_ + ".";
  }

  FakeLauncher launcher_;
  std::shared_ptr<CoreLogBuffer> logs_ = std::make_shared<CoreLogBuffer>();
  CoreProcessSlot slot_{logs_};
  std::string digest_;
  std::string other_digest_;
  std::unique_ptr<HelperRoutes> routes_;
};

TEST_F(HelperRoutesTest, MatchesRoutesByTheirFirstSegment) {
  struct Case {
    std::string target;
    unsigned status;
    std::string content_type;
  } cases[] = {
      {"/ping", 200, kPlainUtf8},
      {"/ping/anything?x=1", 200, kPlainUtf8},
      {"/ping?x", 200, kPlainUtf8},
      {"/stop", 200, kPlainUtf8},
      {"/logs/", 200, "text/plain"},
      {"/pingx", 404, ""},
      {"/Ping", 404, ""},
      {"/", 404, ""},
      {"/%70ing", 404, ""},
      {"", 404, ""},
      {"ping", 404, ""},
      {"//ping", 404, ""},
  };
  for (const auto& c : cases) {
    HelperAnswer answer = Call(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.content_type, c.content_type) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "") << c.target;
    }
  }
  EXPECT_EQ(Call("/ping").body, digest_);
}

TEST_F(HelperRoutesTest, RefusesRequestsFromWebPages) {
  for (const char* target : {"/ping", "/stop", "/logs", "/nothing"}) {
    HelperAnswer answer = routes_->Handle({target, std::nullopt, "", true});
    EXPECT_EQ(answer.status, 403u) << target;
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(HelperRoutesTest, StartRefusesBodiesItCannotRead) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
    std::string text;
  } cases[] = {
      {"text/plain", R"({"path":"/p","arg":"80"})", 415,
       "The request's content-type is not supported"},
      {"*/*", R"({"path":"/p","arg":"80"})", 415, "The request's content-type is not supported"},
      {"application/json; charset=utf-8", R"({"path":"/p"})", 400,
       "Request body deserialize error: missing field `arg`"},
      {std::nullopt, R"({"path":"/p","arg":80})", 400,
       "Request body deserialize error: invalid type: integer `80`, expected a string"},
  };
  for (const auto& c : cases) {
    HelperAnswer answer = Call("/start", c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.text) << c.body;
  }
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(HelperRoutesTest, StartsAVerifiedCoreAndReplacesTheRunningOne) {
  EXPECT_EQ(StartCore(kCore, "47000").body, "");
  EXPECT_EQ(Call("/start/x?y", R"([")" + kCore + R"(","+00080"])", "application/json").body, "");
  auto started = launcher_.Started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]->args, std::vector<std::string>{"47000"});
  EXPECT_TRUE(started[0]->terminated && started[0]->reaped);
  EXPECT_EQ(started[1]->args, std::vector<std::string>{"+00080"});
  EXPECT_FALSE(started[1]->terminated);
  // Without a token the variable is removed, so a value the service has cannot leak through;
  // the core learns that the helper started it.
  EXPECT_EQ(started[1]->env, (platform::process::EnvironmentChanges{{kBridgeTokenVariable, {}},
                                                                    {kUnderHelperVariable, "1"}}));
}

TEST_F(HelperRoutesTest, HandsTheTokenToTheCoreInItsEnvironment) {
  HelperAnswer answer =
      Call("/start", R"({"path":")" + kCore + R"(","arg":"80","token":"one-time-secret"})");
  EXPECT_EQ(answer.body, "");
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0]->env.at(kBridgeTokenVariable), "one-time-secret");
}

// A refused start leaves a running core alone.
TEST_F(HelperRoutesTest, RefusedStartsLeaveTheRunningCoreAlone) {
  ASSERT_EQ(StartCore(kCore, "80").body, "");
  struct Case {
    std::string path, arg, text;
  } cases[] = {
      {kCore, "0", "The helper only accepts a loopback port number as argument."},
      {kCore, "-80", "The helper only accepts a loopback port number as argument."},
      {kOther, "80", MismatchText(other_digest_)},
      {"/missing", "80", MismatchText("")},
  };
  for (const auto& c : cases) {
    HelperAnswer answer = StartCore(c.path, c.arg);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.text);
  }
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_FALSE(launcher_.Started()[0]->terminated);
  EXPECT_TRUE(slot_.HoldsCore());
}

TEST_F(HelperRoutesTest, CreationFailureIsAnsweredAndLogged) {
  launcher_.Add(kCore,
                {.content = "the core program", .start_error = "Access is denied. (os error 5)"});
  EXPECT_EQ(StartCore(kCore, "80").body, "Access is denied. (os error 5)");
  EXPECT_EQ(Call("/logs").body, "Access is denied. (os error 5)\n");
}

TEST_F(HelperRoutesTest, StopAndLogs) {
  EXPECT_EQ(Call("/stop").body, "");
  EXPECT_EQ(Call("/logs").body, "");
  ASSERT_EQ(StartCore(kCore, "80").body, "");
  for (int i = 0; i < 500 && Call("/logs").body.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Call("/logs").body, "core says hi\n");
  EXPECT_EQ(Call("/stop", "ignored", "text/plain").body, "");
  EXPECT_FALSE(slot_.HoldsCore());
  EXPECT_TRUE(launcher_.Started()[0]->reaped);
}

}  // namespace
}  // namespace helper::service::hub
