// The helper program end to end: the routes as the application uses them, who may call, and
// what the started core may do.
#include <sys/stat.h>

#include "expected_core_digest.h"
#include "helper/main/helper_e2e_fixture.h"

namespace {

using namespace helper_e2e;

TEST_F(HelperE2eTest, PingAnswersTheDigestOfTheCoreItTrusts) {
  Answer answer = Call(http::verb::get, "/ping");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body, FileSha256(NV_TEST_STAND_IN_CORE));
  EXPECT_EQ(answer.body, nerovik::ExpectedCoreDigest);
}

TEST_F(HelperE2eTest, StartsTheVerifiedCoreKeepsItsLogsAndStopsIt) {
  Answer started = Start(core_, "47000", R"(,"token":"one-time-token")");
  EXPECT_EQ(started.status, 200u);
  EXPECT_EQ(started.body, "");
  int pid = WaitForCore("47000");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Running(pid));
  for (int i = 0; i < 500 && !Call(http::verb::get, "/logs").body.ends_with("last line\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Answer logs = Call(http::verb::get, "/logs");
  EXPECT_EQ(logs.content_type, "text/plain");
  EXPECT_EQ(logs.body, "stand-in core pid " + std::to_string(pid) +
                           " port 47000 token one-time-token\n\nwindows line\n\n"
                           "bad byte \xEF\xBF\xBD here\n\nlast line\n");

  // Refused starts leave the running core alone.
  fs::path impostor = dir_ / "impostor";
  std::ofstream(impostor) << "not the core";
  EXPECT_EQ(Start(impostor, "80").body, MismatchText(FileSha256(impostor)));
  EXPECT_EQ(Start(dir_ / "missing", "80").body, MismatchText(""));
  EXPECT_EQ(Start(core_, "65536").body,
            "The helper only accepts a loopback port number as argument.");
  EXPECT_TRUE(Running(pid));

  // A second start replaces the first core.
  EXPECT_EQ(Start(core_, "+00080").body, "");
  int second = WaitForCore("+00080");
  EXPECT_FALSE(Running(pid));
  EXPECT_TRUE(Running(second));

  EXPECT_EQ(Call(http::verb::post, "/stop").body, "");
  EXPECT_FALSE(Running(second));
  EXPECT_EQ(Call(http::verb::post, "/stop").body, "");
}

TEST_F(HelperE2eTest, RefusesWhatTheInterfaceDoesNotServe) {
  EXPECT_EQ(Call(http::verb::get, "/nothing").status, 404u);
  Answer wrong_type = Call(http::verb::post, "/start", R"({"path":"/p","arg":"80"})",
                           {{http::field::content_type, "text/plain"}});
  EXPECT_EQ(wrong_type.status, 415u);
  EXPECT_EQ(wrong_type.body, "The request's content-type is not supported");
  Answer bad_body = Call(http::verb::get, "/start", "{\"path\":\"/p\"}");
  EXPECT_EQ(bad_body.status, 400u);
  EXPECT_EQ(bad_body.body, "Request body deserialize error: missing field `arg`");
  EXPECT_EQ(
      Call(http::verb::get, "/ping", "", {{http::field::origin, "http://example.com"}}).status,
      403u);
  // An oversized body gets 413, or the connection is reset before the client reads the answer
  // (the service stops reading at the limit); it is never served.
  const unsigned too_large = Call(http::verb::post, "/start", std::string(1 << 20, ' ')).status;
  EXPECT_TRUE(too_large == 413u || too_large == 0u) << too_large;
}

// Only the allowed program may call: here the test itself, so another program of the same user
// gets 403.
TEST_F(HelperE2eTest, RefusesOtherPrograms) {
  fs::path script = dir_ / "call.sh";
  std::ofstream(script) << "exec 3<>/dev/tcp/127.0.0.1/" << port_ << "\n"
                        << "printf 'GET /ping HTTP/1.1\\r\\nHost: x\\r\\nConnection: close"
                           "\\r\\n\\r\\n' >&3\n"
                        << "head -c 12 <&3\n";
  std::string as_served_user;
  if (::geteuid() == 0) {
    as_served_user = "setpriv --reuid=" + std::to_string(served_uid_) +
                     " --regid=" + std::to_string(served_gid_) + " --clear-groups ";
  }
  std::string output;
  FILE* pipe = ::popen((as_served_user + "bash " + script.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  ::pclose(pipe);
  EXPECT_EQ(output, "HTTP/1.1 403");
}

// Stopping the service ends its process at once and leaves the core it started running.
TEST_F(HelperE2eTest, ServiceStopLeavesTheCoreRunning) {
  ASSERT_EQ(Start(core_, "47001").body, "");
  int pid = WaitForCore("47001");
  int status = StopHelper();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Running(pid));
}

// The installed Nerovik run by any other user (root included) is refused: it could otherwise
// have a core started for it and drive it.
TEST_F(HelperE2eTest, RefusesTheProgramRunByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as other users";
  EXPECT_EQ(Call(http::verb::get, "/ping").status, 200u);
  EXPECT_EQ(CallAs(0, 0, http::verb::get, "/ping").status, 403u);
  EXPECT_EQ(CallAs(served_uid_ - 1, served_gid_, http::verb::get, "/ping").status, 403u);
  EXPECT_EQ(CallAs(served_uid_ - 1, served_gid_, http::verb::post, "/start",
                   R"({"path":")" + core_.string() + R"(","arg":"47000"})",
                   {{http::field::content_type, "application/json"}})
                .status,
            403u);
  EXPECT_EQ(Call(http::verb::get, "/logs").body, "");
}

std::string StatusField(int pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      return value.substr(value.find_first_not_of(" \t"));
    }
  }
  return {};
}

// The core runs as the served user with CAP_NET_ADMIN (12) and CAP_NET_BIND_SERVICE (10) and
// nothing else, never as root.
TEST_F(HelperE2eTest, StartsTheCoreAsTheServedUserWithOnlyTheTunCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a helper not run as root keeps its own user";
  ASSERT_EQ(Start(core_, "47002").body, "");
  int pid = WaitForCore("47002");
  ASSERT_GT(pid, 0);
  const std::string uid = std::to_string(served_uid_);
  const std::string gid = std::to_string(served_gid_);
  EXPECT_EQ(StatusField(pid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(StatusField(pid, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
  const std::string tun_capabilities = "0000000000001400";
  EXPECT_EQ(StatusField(pid, "CapAmb"), tun_capabilities);
  EXPECT_EQ(StatusField(pid, "CapPrm"), tun_capabilities);
  EXPECT_EQ(StatusField(pid, "CapEff"), tun_capabilities);
  EXPECT_EQ(StatusField(pid, "CapInh"), tun_capabilities);
}

// A start reads the program with the caller's rights: a file only root may read is neither
// hashed for the caller nor started, even when it is the trusted core.
TEST_F(HelperE2eTest, ReadsOnlyFilesTheCallerMayRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files the caller may not read";
  fs::path secret = dir_ / "secret";
  std::ofstream(secret) << "root:only:secret";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  EXPECT_EQ(Start(secret, "80").body, MismatchText(""));

  fs::path private_core = dir_ / "private-core";
  fs::copy_file(core_, private_core);
  ASSERT_EQ(::chmod(private_core.c_str(), 0700), 0);
  EXPECT_EQ(Start(private_core, "80").body, MismatchText(""));

  // A directory the caller may not enter hides a readable core as well.
  fs::path closed = dir_ / "closed";
  fs::create_directory(closed);
  fs::copy_file(core_, closed / "NerovikCore");
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  EXPECT_EQ(Start(closed / "NerovikCore", "80").body, MismatchText(""));
  EXPECT_EQ(Call(http::verb::get, "/logs").body, "");
}

}  // namespace
