#pragma once
// Runs the real helper program (the build that trusts the stand-in core's digest) on a free
// loopback port and drives it over HTTP as the application would. When the tests run as root
// the helper is installed for the user "nobody" and the calls come from this test program run
// as that user (a forked copy); otherwise helper and calls run as the current user.
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "support/ports.h"

extern char** environ;

namespace helper_e2e {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

struct Answer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

inline std::string FileSha256(const fs::path& path) {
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
inline bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// One HTTP exchange on a new connection; status 0 when no answer was read within 15 seconds,
// so that a helper that does not answer fails the test instead of hanging it.
inline Answer Exchange(std::uint16_t port, http::verb method, const std::string& target,
                       const std::string& body, const std::map<http::field, std::string>& headers) {
  asio::io_context io;
  tcp::socket socket(io);
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [field, value] : headers)
    request.set(field, value);
  request.body() = body;
  request.prepare_payload();
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  bool answered = false;
  socket.async_connect({asio::ip::address_v4::loopback(), port}, [&](boost::system::error_code ec) {
    if (ec) return;
    // The service may answer and close before a refused body is fully sent: a failed write is
    // not the answer, the read is.
    http::async_write(socket, request, [](boost::system::error_code, std::size_t) {});
    http::async_read(socket, buffer, response, [&](boost::system::error_code ec, std::size_t) {
      answered = !ec;
      socket.close(ec);
    });
  });
  io.run_for(std::chrono::seconds(15));
  if (!answered) return {};
  return {response.result_int(), std::string(response[http::field::content_type]), response.body()};
}

class HelperE2eTest : public ::testing::Test {
 protected:
  static constexpr uid_t kNoUser = static_cast<uid_t>(-1);

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv-helper-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    core_ = dir_ / "NerovikCore";
    fs::copy_file(NV_TEST_STAND_IN_CORE, core_);
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr) << "the tests run as root and need the user nobody";
      served_uid_ = nobody->pw_uid;
      served_gid_ = nobody->pw_gid;
    } else {
      served_uid_ = ::getuid();
      served_gid_ = ::getgid();
    }
    port_ = nerovik::testing::FreePort();
    StartHelper();
  }

  void TearDown() override {
    StopHelper();
    for (int pid : core_pids_)
      ::kill(pid, SIGKILL);
    fs::remove_all(dir_);
  }

  // Extra environment for the helper, set before SetUp() starts it.
  virtual std::vector<std::string> HelperEnvironment() { return {}; }

  void StartHelper() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    env.push_back("NV_HELPER_TEST_PORT=" + std::to_string(port_));
    env.push_back("NV_HELPER_TEST_CALLER=" + fs::read_symlink("/proc/self/exe").string());
    env.push_back("NEROVIK_HELPER_USER=" + std::to_string(served_uid_));
    for (auto& extra : HelperEnvironment())
      env.push_back(extra);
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

  // True while the helper process lives.
  bool HelperRunning() {
    int status = 0;
    return helper_pid_ > 0 && ::waitpid(helper_pid_, &status, WNOHANG) == 0;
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

  // A call from this program run by the served user: the application's own calls.
  Answer Call(http::verb method, const std::string& target, const std::string& body = "",
              std::map<http::field, std::string> headers = {}) {
    return CallAs(served_uid_, served_gid_, method, target, body, headers);
  }

  // A call from this program run by `uid` (a forked copy that switches to it first; kNoUser
  // keeps the test's own user). The answer comes back through a pipe.
  Answer CallAs(uid_t uid, gid_t gid, http::verb method, const std::string& target,
                const std::string& body = "", std::map<http::field, std::string> headers = {}) {
    if (uid == kNoUser || uid == ::geteuid()) {
      return Exchange(port_, method, target, body, headers);
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(1);
      }
      Answer answer = Exchange(port_, method, target, body, headers);
      std::string out =
          std::to_string(answer.status) + "\n" + answer.content_type + "\n" + answer.body;
      (void)!::write(pipe_fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::size_t first = out.find('\n');
    std::size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
    if (second == std::string::npos) return {};
    return {static_cast<unsigned>(std::stoul(out.substr(0, first))),
            out.substr(first + 1, second - first - 1), out.substr(second + 1)};
  }

  Answer Start(const fs::path& path, const std::string& arg, const std::string& extra = "") {
    return Call(http::verb::post, "/start",
                R"({"path":")" + path.string() + R"(","arg":")" + arg + "\"" + extra + "}",
                {{http::field::content_type, "application/json"}});
  }

  std::string MismatchText(const std::string& computed) {
    return "The SHA256 hash of the program requesting execution is: " + computed +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           FileSha256(NV_TEST_STAND_IN_CORE) + ".";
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
  uid_t served_uid_ = 0;
  gid_t served_gid_ = 0;
  std::uint16_t port_ = 0;
  pid_t helper_pid_ = -1;
  std::vector<int> core_pids_;
};

}  // namespace helper_e2e
