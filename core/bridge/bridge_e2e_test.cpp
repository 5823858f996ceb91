// Runs the real NerovikCore against a listening socket of the test, as the application does.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/server.h"
#include "bridge/test_client.h"

extern char** environ;

namespace {

using tarsel::bridge::testing::Json;
using tarsel::bridge::testing::RequestLine;

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

Child Spawn(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  args.insert(args.begin(), NEROVIK_CORE_PATH);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    envp.push_back(*e);
  for (std::string& e : extra_env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, NEROVIK_CORE_PATH, &actions, nullptr, argv.data(), envp.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Everything the descriptor yields until it ends (bounded by a deadline).
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The exit status, or -1 when the child does not end within ten seconds.
int Wait(const Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  return -1;
}

// The application's end: one accepted connection, read line by line.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  void Send(const std::string& line) {
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // The next line without its line feed; empty when none arrives within `timeout_ms` or
  // the connection ended.
  std::optional<std::string> ReadLine(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  bool closed() const { return closed_; }
  void Close() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string pending_;
  bool closed_ = false;
};

int ListenTcp(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int Accept(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return -1;
  return accept(listener, nullptr, nullptr);
}

class BridgeE2E : public ::testing::Test {
 protected:
  // Starts the core on a fresh loopback port with a start-up token and checks the token.
  void StartCore() {
    int port = 0;
    listener_ = ListenTcp(port);
    child_ = Spawn({std::to_string(port)}, {"NEROVIK_CORE_TOKEN=t0k3n"});
    const int fd = Accept(listener_);
    ASSERT_GE(fd, 0) << "the core did not connect";
    peer_.emplace(fd);
    EXPECT_EQ(peer_->ReadLine(), "t0k3n");
  }
  void TearDown() override {
    if (child_.pid > 0 && Wait(child_) == -1) ADD_FAILURE() << "core did not end";
    if (listener_ >= 0) close(listener_);
    if (child_.out >= 0) close(child_.out);
    if (child_.err >= 0) close(child_.err);
  }

  // Sends the request lines and collects one reply per id (the replies come in completion
  // order).
  std::map<std::string, std::string> Exchange(const std::vector<std::string>& requests,
                                              size_t replies) {
    for (const std::string& r : requests)
      peer_->Send(r);
    std::map<std::string, std::string> by_id;
    for (size_t i = 0; i < replies; ++i) {
      std::optional<std::string> line = peer_->ReadLine();
      if (!line) break;
      const size_t start = line->find("\"id\":\"") + 6;
      by_id[line->substr(start, line->find('"', start) - start)] = *line;
    }
    return by_id;
  }

  int listener_ = -1;
  Child child_;
  std::optional<Peer> peer_;
};

TEST_F(BridgeE2E, WithoutArgumentPrintsArgumentsError) {
  child_ = Spawn({});
  EXPECT_EQ(ReadAll(child_.out), "Arguments error\n");
  EXPECT_EQ(Wait(child_), 1);
  child_.pid = -1;
}

TEST_F(BridgeE2E, FailedDialEndsWithTheError) {
  int port = 0;
  const int fd = ListenTcp(port);
  close(fd);  // nothing listens there any more
  child_ = Spawn({std::to_string(port)});
  EXPECT_NE(ReadAll(child_.err).find("127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(Wait(child_), 0);
  child_.pid = -1;
}

TEST_F(BridgeE2E, AnswersInitialisationAndStateMethods) {
  StartCore();
  auto replies = Exchange({RequestLine("a1", "getIsInit")}, 1);
  EXPECT_EQ(replies["a1"], R"({"id":"a1","method":"getIsInit","data":false,"code":0,"Port":0})");

  replies = Exchange(
      {
          RequestLine("bad", "initDrayl", ""),
          RequestLine("notext", "initDrayl", Json{{"home-dir", "/tmp"}}),
          RequestLine("state", "setState", "not a state"),
          RequestLine("later", "setupConfig", "port: 1"),
          RequestLine("cfg", "getConfig", "/nonexistent"),
      },
      5);
  EXPECT_EQ(replies["bad"], R"({"id":"bad","method":"initDrayl","data":false,"code":0,"Port":0})");
  EXPECT_EQ(replies["notext"],
            R"({"id":"notext","method":"initDrayl","data":false,"code":0,"Port":0})");
  EXPECT_EQ(replies["state"],
            R"({"id":"state","method":"setState","data":true,"code":0,"Port":0})");
  // A payload that is not JSON is answered with the decoding error.
  EXPECT_EQ(
      replies["later"],
      R"({"id":"later","method":"setupConfig","data":"invalid JSON in payload","code":0,"Port":0})");
  EXPECT_EQ(replies["cfg"], R"({"id":"cfg","method":"getConfig","data":{},"code":-1,"Port":0})");

  replies = Exchange(
      {RequestLine("i1", "initDrayl", Json{{"home-dir", "/h1"}, {"version", 7}}.dump())}, 1);
  EXPECT_EQ(replies["i1"], R"({"id":"i1","method":"initDrayl","data":true,"code":0,"Port":0})");

  // A name outside the table (also in another letter case) gets no reply; the next request
  // is still served, and two requests with one id are both answered, also without "data".
  peer_->Send(RequestLine("x", "getisinit"));
  peer_->Send(RequestLine("d", "getIsInit"));
  peer_->Send(R"({"id":"d","method":"getIsInit"})"
              "\n");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(peer_->ReadLine(),
              R"({"id":"d","method":"getIsInit","data":true,"code":0,"Port":0})");
  }
  EXPECT_EQ(peer_->ReadLine(300), std::nullopt);

  // A line that is not a request closes the connection and ends the process.
  peer_->Send("[1,2]\n");
  EXPECT_EQ(peer_->ReadLine(), std::nullopt);
  EXPECT_TRUE(peer_->closed());
  EXPECT_EQ(Wait(child_), 0);
  child_.pid = -1;
}

TEST_F(BridgeE2E, EndsWhenTheApplicationCloses) {
  StartCore();
  peer_->Send(R"({"id":"partial","method":"getIsInit"})");  // no line feed: discarded
  peer_->Close();
  EXPECT_EQ(Wait(child_), 0);
  child_.pid = -1;
}

TEST_F(BridgeE2E, EmptyLineEndsTheProcess) {
  StartCore();
  peer_->Send("\n");
  EXPECT_EQ(peer_->ReadLine(), std::nullopt);
  EXPECT_EQ(Wait(child_), 0);
  child_.pid = -1;
}

TEST_F(BridgeE2E, OverlongLineEndsTheProcess) {
  StartCore();
  const std::string chunk(1 << 20, 'a');
  peer_->Send(R"({"id":"big","method":"setupConfig","data":")");
  for (size_t sent = 0; sent <= tarsel::bridge::kMaxLineBytes && !peer_->closed();
       sent += chunk.size()) {
    peer_->Send(chunk);
  }
  EXPECT_EQ(peer_->ReadLine(), std::nullopt);
  EXPECT_EQ(Wait(child_), 0);
  child_.pid = -1;
}

TEST_F(BridgeE2E, DialsALocalSocketPath) {
  char dir_template[] = "/tmp/nvcoreXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/bridge.sock";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  listener_ = fd;
  child_ = Spawn({path});
  const int conn = Accept(fd);
  ASSERT_GE(conn, 0);
  peer_.emplace(conn);
  auto replies = Exchange({RequestLine("u", "getIsInit")}, 1);
  EXPECT_EQ(replies["u"], R"({"id":"u","method":"getIsInit","data":false,"code":0,"Port":0})");
  peer_->Close();
  EXPECT_EQ(Wait(child_), 0);
  child_.pid = -1;
  unlink(path.c_str());
  rmdir(dir_template);
}

}  // namespace
