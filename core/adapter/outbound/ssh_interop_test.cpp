// The SSH outbound against OpenSSH's sshd started by the test: a file from nginx arrives
// byte-exact through forwarded channels with a pass-phrase key, a password, both (the key
// offered first) and keyboard-interactive; pins are checked in wire form and host key
// algorithms chosen in order; concurrent first dials share one SSH connection; a restarted
// sshd is connected anew; a key that changed after first use is refused; sshd sees an OpenSSH
// version text.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <regex>
#include <thread>

#include "adapter/outbound/proxy_interop_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/outbound/ssh.h"
#include "adapter/parser.h"
#include "common/structure/value.h"
#include "constant/path.h"
#include "support/echo_server.h"
#include "support/sshd_server.h"

namespace tarsel::adapter::outbound {
namespace {

using namespace interop_test;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class SshInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers_ = new Peers("ssh-adapter", "ssh.nerovik.test");
    constant::SetHomeDir(peers_->Dir().Path());
  }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    if (auto why = nt::SshdServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string problem = peers_->Ready();
    ASSERT_TRUE(problem.empty()) << problem;
  }

  void TearDown() override {
    // Connections end with their adapters; the loop then has nothing left to run.
    for (auto& proxy : made_)
      proxy->Close();
    made_.clear();
    work_.reset();
    for (int i = 0; i < 100 && !loop_.stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop_.stop();
    thread_.join();
  }

  static SshOption Option(const nt::SshdServer& sshd) {
    SshOption o;
    o.Name = "ssh-interop";
    o.Server = "127.0.0.1";
    o.Port = sshd.Port();
    o.UserName = sshd.User();
    return o;
  }

  std::shared_ptr<Ssh> Make(const SshOption& o) {
    auto made = NewSsh(o);
    EXPECT_TRUE(made.ok()) << made.error().text();
    if (!made) return nullptr;
    made_.push_back(*made);
    return *made;
  }

  // Runs a task on the loop, which keeps running: an adapter's SSH connection outlives a dial.
  template <class T>
  T Run(conn::Task<T> task) {
    return asio::co_spawn(loop_, std::move(task), asio::use_future).get();
  }

  void ExpectDownload(std::shared_ptr<constant::ProxyAdapter> proxy, const nt::SshdServer& sshd) {
    ASSERT_TRUE(proxy);
    const std::vector<uint8_t> body = Run(Download(proxy, peers_->HttpPort()));
    EXPECT_TRUE(body == peers_->File()) << "downloaded " << body.size() << " bytes";
    if (HasFailure()) ADD_FAILURE() << "sshd log:\n" << sshd.Log();
  }

  // The error of a dial through the adapter ("" when it succeeded).
  std::string DialError(std::shared_ptr<constant::ProxyAdapter> proxy) {
    return Run([proxy]() -> conn::Task<std::string> {
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->NetWork = constant::TCP;
      metadata->DstIP = asio::ip::address_v4::loopback();
      metadata->DstPort = peers_->HttpPort();
      auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
      if (!c) co_return c.error().text();
      (*c)->Close();
      co_return std::string();
    }());
  }

  asio::io_context loop_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      loop_.get_executor()};
  std::thread thread_{[this] { loop_.run(); }};
  std::vector<std::shared_ptr<constant::ProxyAdapter>> made_;
  static Peers* peers_;
};
Peers* SshInterop::peers_ = nullptr;

TEST_F(SshInterop, AuthenticationMethods) {
  struct Case {
    std::string name;
    nt::SshdOptions server;
    std::string key_options;  // "" for no key
    bool key_authorized;
    bool password;
    std::vector<std::string> methods_in_order;  // as sshd logs the requests
  };
  const Case cases[] = {
      {"pass-phrase key",
       {.password = false, .keyboard_interactive = false},
       "-t ed25519 -N secret",
       true,
       false,
       {"method publickey"}},
      {"pass-phrase PEM key",
       {.password = false, .keyboard_interactive = false},
       "-t ecdsa -m PEM -N secret",
       true,
       false,
       {"method publickey"}},
      {"password",
       {.keyboard_interactive = false, .publickey = false},
       "",
       false,
       true,
       {"method password"}},
      {"key refused, then password",
       {.keyboard_interactive = false},
       "-t rsa -b 2048 -N secret",
       false,
       true,
       {"method publickey", "method password"}},
      {"key accepted before password",
       {.keyboard_interactive = false},
       "-t ed25519 -N secret",
       true,
       true,
       {"method publickey"}},
      {"keyboard-interactive answered with the password",
       {.password = false, .publickey = false},
       "",
       false,
       true,
       {"method keyboard-interactive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nt::SshdServer sshd(c.server);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    SshOption o = Option(sshd);
    if (!c.key_options.empty()) {
      // The key's text: the server's directory is outside the engine's safe paths.
      sshd.MakeClientKey("client", c.key_options, c.key_authorized);
      o.PrivateKey = sshd.Dir().Read("client");
      o.PrivateKeyPassphrase = "secret";
    }
    if (c.password) o.Password = sshd.Password();
    o.HostKey = {sshd.HostKeyLine("ed25519"), sshd.HostKeyLine("ecdsa"), sshd.HostKeyLine("rsa")};
    ExpectDownload(Make(o), sshd);
    const std::string log = sshd.Log();
    size_t at = 0;
    for (const auto& method : c.methods_in_order) {
      at = log.find(method, at);
      EXPECT_NE(at, std::string::npos) << method << " not after the earlier ones in:\n" << log;
    }
    if (!c.password) {
      EXPECT_EQ(log.find("method password"), std::string::npos);
    }
    EXPECT_NE(log.find("Accepted "), std::string::npos);
  }
}

TEST_F(SshInterop, BuiltFromAnEntryWithTheVersionTextSshdSees) {
  nt::SshdServer sshd({.keyboard_interactive = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"ssh-entry","type":"ssh","server":"127.0.0.1","port":)" +
      std::to_string(sshd.Port()) + R"(,"username":")" + sshd.User() + R"(","password":")" +
      sshd.Password() + "\"}");
  ASSERT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  ASSERT_TRUE(proxy.ok()) << proxy.error().text();
  made_.push_back(*proxy);
  ExpectDownload(*proxy, sshd);
  std::smatch m;
  const std::string log = sshd.Log();
  EXPECT_TRUE(std::regex_search(
      log, m, std::regex(R"(remote software version OpenSSH_(8\.[0-8]|7\.[0-9])\b)")))
      << log;
}

TEST_F(SshInterop, HostKeyPinsAndAlgorithms) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  auto wire_text = [&sshd](const std::string& type) {
    const std::string line = sshd.HostKeyLine(type);
    return line;
  };
  struct Case {
    std::vector<std::string> algorithms;
    std::vector<std::string> pins;  // host key types of the server
    std::string sent;               // the type the server shows; "" when the pin matches
  };
  const Case cases[] = {
      {{"ssh-ed25519"}, {"ed25519"}, ""},
      {{"ecdsa-sha2-nistp256", "ssh-ed25519"}, {"ecdsa"}, ""},
      {{"ssh-rsa"}, {"rsa", "ed25519"}, ""},
      {{"ssh-ed25519"}, {"ecdsa", "rsa"}, "ed25519"},
      {{"ecdsa-sha2-nistp256"}, {"ed25519"}, "ecdsa"},
      {{"ssh-rsa", "ssh-ed25519"}, {"ed25519"}, "rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithms.front() + (c.sent.empty() ? " pinned" : " not pinned"));
    SshOption o = Option(sshd);
    o.Password = sshd.Password();
    o.HostKeyAlgorithms = c.algorithms;
    for (const auto& type : c.pins)
      o.HostKey.push_back(wire_text(type) + " comment");
    auto proxy = Make(o);
    ASSERT_TRUE(proxy);
    if (c.sent.empty()) {
      ExpectDownload(proxy, sshd);
    } else {
      EXPECT_EQ(DialError(proxy), "host key mismatch, server send :" + wire_text(c.sent));
    }
  }
  // A mismatch ends the handshake before the password is sent.
  EXPECT_EQ(Count(sshd.Log(), "Accepted password"), 3u) << sshd.Log();
}

TEST_F(SshInterop, ConcurrentFirstDialsShareOneConnection) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  SshOption o = Option(sshd);
  o.Password = sshd.Password();
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  std::vector<std::future<std::vector<uint8_t>>> downloads;
  for (int i = 0; i < 4; ++i)
    downloads.push_back(
        asio::co_spawn(loop_, Download(proxy, peers_->HttpPort()), asio::use_future));
  std::vector<std::vector<uint8_t>> bodies;
  for (auto& d : downloads)
    bodies.push_back(d.get());
  for (const auto& body : bodies)
    EXPECT_TRUE(body == peers_->File()) << "downloaded " << body.size() << " bytes";
  EXPECT_EQ(proxy->Connections(), 1);
  EXPECT_EQ(Count(sshd.Log(), "Accepted password"), 1u) << sshd.Log();
}

// Channels opened at the same moment to different destinations each reach their own.
TEST_F(SshInterop, SimultaneousChannelsReachTheirOwnDestinations) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  nt::EchoServer echo;
  SshOption o = Option(sshd);
  o.Password = sshd.Password();
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  ExpectDownload(proxy, sshd);  // the connection exists; the channels below open together
  auto echoed = [proxy, port = echo.Port()](int i) -> conn::Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = port;
    auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
    if (!c) co_return c.error().text();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    // Large enough that the writes of all channels together wait for the carrier.
    const std::string text = "echo " + std::to_string(i) + std::string(512 * 1024, 'a' + i);
    conn::IoResult w = co_await (*c)->Write(conn::Bytes(text));
    std::string got;
    std::vector<uint8_t> buf(16 * 1024);
    while (!w.err && got.size() < text.size()) {
      conn::IoResult r = co_await (*c)->Read(buf);
      got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    co_return got;
  };
  std::vector<std::future<std::vector<uint8_t>>> downloads;
  std::vector<std::future<std::string>> echoes;
  for (int i = 0; i < 4; ++i) {
    downloads.push_back(
        asio::co_spawn(loop_, Download(proxy, peers_->HttpPort()), asio::use_future));
    echoes.push_back(asio::co_spawn(loop_, echoed(i), asio::use_future));
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(echoes[static_cast<size_t>(i)].get() ==
                "echo " + std::to_string(i) + std::string(512 * 1024, 'a' + i))
        << "echo " << i;
    EXPECT_TRUE(downloads[static_cast<size_t>(i)].get() == peers_->File()) << "download " << i;
  }
}

TEST_F(SshInterop, RestartedServerIsConnectedAnew) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  SshOption o = Option(sshd);
  o.Password = sshd.Password();
  auto proxy = Make(o);
  ExpectDownload(proxy, sshd);
  ASSERT_TRUE(sshd.Restart()) << sshd.Log();
  // The dropped connection may be noticed only by the dial; the one after has a new one.
  std::string err;
  for (int i = 0; i < 50; ++i) {
    err = DialError(proxy);
    if (err.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(err, "");
  ExpectDownload(proxy, sshd);
  EXPECT_EQ(proxy->Connections(), 2);
}

// A destination sshd cannot reach in time (a listener whose queue is full drops the SYNs):
// the dial ends at its deadline instead of waiting for sshd, and once sshd's open fails the
// connection carries the next dial.
TEST_F(SshInterop, ChannelOpenEndsAtTheDialDeadline) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  SshOption o = Option(sshd);
  o.Password = sshd.Password();
  auto proxy = Make(o);
  ExpectDownload(proxy, sshd);

  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto started = std::chrono::steady_clock::now();
  const std::string err = Run(
      [proxy, port = ntohs(addr.sin_port), ex = loop_.get_executor()]() -> conn::Task<std::string> {
        auto metadata = std::make_shared<constant::Metadata>();
        metadata->NetWork = constant::TCP;
        metadata->DstIP = asio::ip::address_v4::loopback();
        metadata->DstPort = port;
        auto [ctx, cancel] = context::Context::WithDeadline(
            context::Context::Background(), ex, conn::Clock::now() + std::chrono::seconds(1));
        auto c = co_await proxy->DialContext(ctx, metadata);
        cancel();
        if (!c) co_return c.error().text();
        (*c)->Close();
        co_return std::string("connected");
      }());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(err.find("timeout"), std::string::npos) << err;
  EXPECT_LT(took, std::chrono::seconds(5));

  // The SYNs now meet no listener: sshd's open fails and the next one goes through.
  ::close(full);
  for (int fd : fillers)
    ::close(fd);
  ExpectDownload(proxy, sshd);
  EXPECT_EQ(proxy->Connections(), 1);
}

TEST_F(SshInterop, KeyChangedAfterFirstUseIsRefused) {
  nt::SshdServer sshd({.keyboard_interactive = false, .publickey = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();
  SshOption o = Option(sshd);
  o.Password = sshd.Password();
  o.HostKeyAlgorithms = {"ssh-ed25519"};
  ExpectDownload(Make(o), sshd);
  ASSERT_TRUE(sshd.Restart(true)) << sshd.Log();
  EXPECT_EQ(DialError(Make(o)), "host key mismatch, server send :" + sshd.HostKeyLine("ed25519"));
  // Only the first connection logged in.
  EXPECT_EQ(Count(sshd.Log(), "Accepted password"), 1u) << sshd.Log();
}

}  // namespace
}  // namespace tarsel::adapter::outbound
