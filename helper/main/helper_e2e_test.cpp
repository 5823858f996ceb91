// Runs the real helper program (the build that trusts the stand-in core's digest) on a free
// loopback port and drives it over HTTP as the application would.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "expected_core_digest.h"
#include "support/ports.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

struct Answer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

std::string FileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Alive and not yet a zombie.
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

std::uint16_t FreePort() {
  return nerovik::testing::FreePort();
}

class HelperE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv-helper-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    core_ = dir_ / "NerovikCore";
    fs::copy_file(NV_TEST_STAND_IN_CORE, core_);
    port_ = FreePort();
    StartHelper();
  }

  void TearDown() override {
    StopHelper();
    for (int pid : core_pids_)
      ::kill(pid, SIGKILL);
    fs::remove_all(dir_);
  }

  void StartHelper() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    env.push_back("NV_HELPER_TEST_PORT=" + std::to_string(port_));
    env.push_back("NV_HELPER_TEST_CALLER=" + fs::read_symlink("/proc/self/exe").string());
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = NV_TEST_HELPER;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&helper_pid_, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    for (int i = 0; i < 500; ++i) {
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::address_v4::loopback(), port_}, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the helper does not listen";
  }

  // Ends the helper as a service stop does; returns its exit status.
  int StopHelper() {
    if (helper_pid_ <= 0) return -1;
    ::kill(helper_pid_, SIGTERM);
    int status = 0;
    ::waitpid(helper_pid_, &status, 0);
    helper_pid_ = -1;
    return status;
  }

  Answer Call(http::verb method, const std::string& target, const std::string& body = "",
              std::map<http::field, std::string> headers = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [field, value] : headers)
      request.set(field, value);
    request.body() = body;
    request.prepare_payload();
    // The service may answer and close before a refused body is fully sent: a failed write is
    // not the answer, the read below is. A failed read gives status 0.
    boost::system::error_code ignored;
    http::write(socket, request, ignored);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    boost::system::error_code read_error;
    http::read(socket, buffer, response, read_error);
    if (read_error) return {0, "", ""};
    return {response.result_int(), std::string(response[http::field::content_type]),
            response.body()};
  }

  Answer Start(const fs::path& path, const std::string& arg, const std::string& extra = "") {
    return Call(http::verb::post, "/start",
                R"({"path":")" + path.string() + R"(","arg":")" + arg + "\"" + extra + "}",
                {{http::field::content_type, "application/json"}});
  }

  // Waits for the stand-in's first line with `port` and returns its pid.
  int WaitForCore(const std::string& port) {
    const std::string marker = "port " + port + " ";
    for (int i = 0; i < 500; ++i) {
      std::string logs = Call(http::verb::get, "/logs").body;
      std::size_t at = logs.find(marker);
      if (at != std::string::npos) {
        std::size_t line = logs.rfind("stand-in core pid ", at);
        int pid = std::stoi(logs.substr(line + 18));
        core_pids_.push_back(pid);
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no core started with port " << port;
    return -1;
  }

  fs::path dir_;
  fs::path core_;
  std::uint16_t port_ = 0;
  pid_t helper_pid_ = -1;
  std::vector<int> core_pids_;
};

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
  EXPECT_EQ(Start(impostor, "80").body,
            "The SHA256 hash of the program requesting execution is: " + FileSha256(impostor) +
                ". The helper program only allows execution of applications with the SHA256 "
                "hash: " +
                FileSha256(NV_TEST_STAND_IN_CORE) + ".");
  EXPECT_EQ(Start(dir_ / "missing", "80").body,
            "The SHA256 hash of the program requesting execution is: . The helper program only "
            "allows execution of applications with the SHA256 hash: " +
                FileSha256(NV_TEST_STAND_IN_CORE) + ".");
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

// Only the allowed program may call: here the test itself, so another program gets 403.
TEST_F(HelperE2eTest, RefusesOtherPrograms) {
  fs::path script = dir_ / "call.sh";
  std::ofstream(script) << "exec 3<>/dev/tcp/127.0.0.1/" << port_ << "\n"
                        << "printf 'GET /ping HTTP/1.1\\r\\nHost: x\\r\\nConnection: close"
                           "\\r\\n\\r\\n' >&3\n"
                        << "head -c 12 <&3\n";
  std::string output;
  FILE* pipe = ::popen(("bash " + script.string()).c_str(), "r");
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

}  // namespace
