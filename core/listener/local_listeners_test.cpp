// What every connection accepted by the local HTTP, SOCKS, mixed and fixed-target tunnel
// listeners gets from the shared accept path: the engine-wide keep-alive settings, the
// handshake time-out, and a place under the process's descriptor limit.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/inbound/policy.h"
#include "component/auth/auth.h"
#include "component/keepalive/keepalive.h"
#include "component/listen/inbound_connections.h"
#include "listener/http/server.h"
#include "listener/mixed/mixed.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "listener/socks/tcp.h"
#include "listener/tunnel/fixed_target.h"
#include "support/echo_server.h"
#include "support/ports.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace keepalive = component::keepalive;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- plain client sockets, so that each wait has its own limit ----

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const Bytes& bytes) {
  if (bytes.empty()) return;
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Reads until `n` bytes have come; fewer when the peer closes or `limit` passes.
Bytes Read(int fd, size_t n, std::chrono::milliseconds limit) {
  Bytes out;
  const auto end = Clock::now() + limit;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t buf[512];
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Whether the peer closes the connection within `limit`; what it sends before is dropped.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    uint8_t buf[512];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// Whether the peer has closed the connection already.
bool PeerClosed(int fd) {
  return ClosedWithin(fd, 0ms);
}

Bytes Port(uint16_t port) {
  return {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Socks5Connect(uint16_t port) {
  return Join({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}, Port(port));
}
Bytes HttpConnect(uint16_t port) {
  const std::string target = "127.0.0.1:" + std::to_string(port);
  return Text("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
}

// The listener's end of the client connection `client`: the socket of this process whose
// addresses are the client's, swapped.
std::optional<int> AcceptedSocket(int client) {
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_len);
  ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peer_len);
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = 0;
      try {
        fd = std::stoi(entry.path().filename().string());
      } catch (...) {
        continue;
      }
      sockaddr_storage a{}, b{};
      socklen_t a_len = sizeof a, b_len = sizeof b;
      if (fd == client || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &a_len) != 0 ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &b_len) != 0) {
        continue;
      }
      if (a_len == peer_len && b_len == local_len && std::memcmp(&a, &peer, a_len) == 0 &&
          std::memcmp(&b, &local, b_len) == 0) {
        return fd;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  ::getsockopt(fd, level, name, &value, &len);
  return value;
}

uint16_t PortOf(const std::string& address) {
  return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// The four local listeners, on free loopback ports, handing their streams to a tunnel that
// dials the destination directly; the tunnel listener's target is the echo server.
struct Listeners {
  std::shared_ptr<sockets::ProxyListener> http, socks, mixed;
  std::shared_ptr<tunnel::Listener> fixed;

  void Start(asio::io_context::executor_type ex, std::shared_ptr<testing::FakeTunnel> tunnel,
             uint16_t echo_port) {
    const std::vector<adapter::inbound::Addition> named = {adapter::inbound::WithInName("t")};
    auto h = sockets::StartProxyOn(http::kProxyKind, ex, "127.0.0.1:0", tunnel, named);
    auto s = sockets::StartProxyOn(socks::kProxyKind, ex, "127.0.0.1:0", tunnel, named);
    auto m = sockets::StartProxyOn(mixed::kProxyKind, ex, "127.0.0.1:0", tunnel, named);
    auto f = tunnel::New(ex, "127.0.0.1:0", "127.0.0.1:" + std::to_string(echo_port), "",
                         component::listen::NewListenConfig(), tunnel, named);
    ASSERT_TRUE(h && s && m && f);
    http = *h, socks = *s, mixed = *m, fixed = *f;
  }
  void Close() {
    for (auto* l : {http.get(), socks.get(), mixed.get()})
      if (l) l->Close();
    if (fixed) fixed->Close();
  }
};

class LocalListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    listeners_.Close();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
      t.join();
    for (int fd : clients_)
      ::close(fd);
    keepalive::SetKeepAliveIdle(0s);
    keepalive::SetKeepAliveInterval(0s);
    keepalive::SetDisableKeepAlive(false);
    component::listen::SetHandshakeTimeout(component::listen::kHandshakeTimeout);
  }

  int Client(uint16_t port) {
    int fd = Connect(port);
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    return fd;
  }

  nerovik::testing::EchoServer echo_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<testing::FakeTunnel> tunnel_ = std::make_shared<testing::FakeTunnel>();
  Listeners listeners_;
  std::vector<int> clients_;
};

TEST_F(LocalListenersTest, KeepAliveSettingsReachEveryAcceptedConnection) {
  struct Case {
    std::chrono::seconds idle, interval;
    bool disable;
    int want_on, want_idle, want_interval;  // idle and interval only when on
  } cases[] = {
      {37s, 13s, false, 1, 37, 13},
      {0s, 0s, false, 1, 15, 15},  // the defaults
      {37s, 13s, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle.count() * 100 + c.interval.count() + (c.disable ? 10000 : 0));
    keepalive::SetKeepAliveIdle(c.idle);
    keepalive::SetKeepAliveInterval(c.interval);
    keepalive::SetDisableKeepAlive(c.disable);
    listeners_.Close();
    listeners_.Start(ioc_.get_executor(), tunnel_, echo_.Port());
    const std::pair<const char*, std::string> kinds[] = {
        {"http", listeners_.http->Address()},
        {"socks", listeners_.socks->Address()},
        {"mixed", listeners_.mixed->Address()},
        {"tunnel", listeners_.fixed->Address()},
    };
    for (const auto& [kind, address] : kinds) {
      SCOPED_TRACE(kind);
      const int client = Client(PortOf(address));
      auto accepted = AcceptedSocket(client);
      ASSERT_TRUE(accepted);
      EXPECT_EQ(IntOption(*accepted, SOL_SOCKET, SO_KEEPALIVE), c.want_on);
      if (!c.want_on) continue;
      EXPECT_EQ(IntOption(*accepted, IPPROTO_TCP, TCP_KEEPIDLE), c.want_idle);
      EXPECT_EQ(IntOption(*accepted, IPPROTO_TCP, TCP_KEEPINTVL), c.want_interval);
      EXPECT_EQ(IntOption(*accepted, IPPROTO_TCP, TCP_KEEPCNT), 9);
    }
  }
}

TEST_F(LocalListenersTest, ClientsThatStopInTheirHandshakeAreClosedAfterTheTimeOut) {
  const auto timeout = 400ms;
  component::listen::SetHandshakeTimeout(timeout);
  listeners_.Start(ioc_.get_executor(), tunnel_, echo_.Port());
  config::AuthServer with_users = sockets::DefaultAuthServer("127.0.0.1:0");
  with_users.AuthStore = auth::NewAuthStore(auth::NewAuthenticator({{"u", "p"}}));
  auto guarded = sockets::StartProxy(http::kProxyKind, ioc_.get_executor(),
                                     component::listen::NewListenConfig(), tunnel_,
                                     {adapter::inbound::WithInName("g")}, with_users);
  ASSERT_TRUE(guarded);
  const uint16_t http = PortOf(listeners_.http->Address());
  const uint16_t socks = PortOf(listeners_.socks->Address());
  const uint16_t mixed = PortOf(listeners_.mixed->Address());
  const std::string half_header = "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc";
  struct HalfOpen {
    const char* what;
    uint16_t port;
    Bytes sent;
  } half_open[] = {
      {"silent on http", http, {}},
      {"half a header on http", http, Text(half_header)},
      // Told 407 and kept open for another attempt, which never comes whole.
      {"a request without credentials, then half a header", PortOf((*guarded)->Address()),
       Text("GET http://127.0.0.1/ HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n" +
            half_header)},
      {"silent on socks", socks, {}},
      {"half a SOCKS5 greeting", socks, {5, 2, 0}},
      {"a greeting and no request", socks, {5, 1, 0}},
      {"half a SOCKS5 request", socks, {5, 1, 0, 5, 1, 0, 1, 127}},
      {"half a SOCKS4 request", socks, {4, 1, 0, 80, 127}},
      {"a SOCKS4 user id without its end", socks, {4, 1, 0, 80, 127, 0, 0, 1, 'u', 's'}},
      {"silent on mixed", mixed, {}},
      {"half a header on mixed", mixed, Text(half_header)},
      {"half a SOCKS5 greeting on mixed", mixed, {5, 2, 0}},
  };
  const auto started = Clock::now();
  std::vector<int> fds;
  for (const auto& h : half_open) {
    fds.push_back(Client(h.port));
    Send(fds.back(), h.sent);
  }
  for (size_t i = 0; i < std::size(half_open); ++i) {
    SCOPED_TRACE(half_open[i].what);
    EXPECT_TRUE(ClosedWithin(fds[i], 5s));
  }
  EXPECT_GE(Clock::now() - started, timeout);
  (*guarded)->Close();
}

TEST_F(LocalListenersTest, ConnectionsPastTheirHandshakeOutliveTheTimeOut) {
  const auto timeout = 300ms;
  component::listen::SetHandshakeTimeout(timeout);
  listeners_.Start(ioc_.get_executor(), tunnel_, echo_.Port());
  const uint16_t echo = echo_.Port();
  struct Carried {
    const char* what;
    uint16_t port;
    Bytes request;
    size_t reply;  // bytes of the listener's reply before the echo
  } carried[] = {
      {"SOCKS5 CONNECT", PortOf(listeners_.socks->Address()), Socks5Connect(echo), 2 + 10},
      {"SOCKS4 CONNECT on mixed", PortOf(listeners_.mixed->Address()),
       Join(Join({4, 1}, Port(echo)), {127, 0, 0, 1, 0}), 8},
      {"HTTP CONNECT", PortOf(listeners_.http->Address()), HttpConnect(echo),
       std::string("HTTP/1.1 200 Connection established\r\n\r\n").size()},
      {"fixed-target tunnel", PortOf(listeners_.fixed->Address()), {}, 0},
  };
  std::vector<int> fds;
  for (const auto& c : carried) {
    fds.push_back(Client(c.port));
    Send(fds.back(), c.request);
    EXPECT_EQ(Read(fds.back(), c.reply, 2s).size(), c.reply) << c.what;
  }
  // A UDP association's control connection is held as long as the client keeps it.
  const int association = Client(PortOf(listeners_.socks->Address()));
  Send(association, {5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Read(association, 12, 2s).size(), 12u);

  std::this_thread::sleep_for(timeout * 3);
  for (size_t i = 0; i < std::size(carried); ++i) {
    SCOPED_TRACE(carried[i].what);
    Send(fds[i], Text("still there"));
    EXPECT_EQ(Read(fds[i], 11, 2s), Text("still there"));
  }
  EXPECT_FALSE(PeerClosed(association));
}

// The listener runs in a child process with a low descriptor limit; the test floods it with
// silent connections and then asks for a real stream through it.
TEST(LocalListenersUnderADescriptorLimit, SilentFloodDoesNotStopARealRequest) {
  constexpr rlim_t kLimit = 256;
  constexpr int kFlood = 400;  // more than the limit itself
  const uint16_t port = nerovik::testing::FreePort();
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(stop[1]);
    ::alarm(60);  // ends by itself should the test not
    rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    asio::io_context ioc;
    auto work = asio::make_work_guard(ioc);
    adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
    auto tunnel = std::make_shared<testing::FakeTunnel>();
    auto l = sockets::StartProxyOn(mixed::kProxyKind, ioc.get_executor(),
                                   "127.0.0.1:" + std::to_string(port), tunnel,
                                   {adapter::inbound::WithInName("t")});
    if (!l) ::_exit(3);
    std::thread runner([&] { ioc.run(); });
    char byte;
    while (::read(stop[0], &byte, 1) > 0) {
    }
    ::_exit(0);  // the parent is done: no clean-up needed
  }
  ::close(stop[0]);
  nerovik::testing::EchoServer echo;
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(port));

  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    int fd = Connect(port);
    if (fd >= 0) flood.push_back(fd);
  }
  // The flood half-speaks every protocol of the mixed port.
  for (size_t i = 0; i < flood.size(); ++i) {
    if (i % 3 == 1) Send(flood[i], {5, 2, 0});
    if (i % 3 == 2) Send(flood[i], Text("GET http://127.0.0.1/ HTTP/1.1\r\nHo"));
  }

  for (const Bytes& request : {Socks5Connect(echo.Port()), HttpConnect(echo.Port())}) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Send(fd, request);
    const size_t reply = request[0] == 5 ? 12 : 39;
    EXPECT_EQ(Read(fd, reply, 5s).size(), reply);
    Send(fd, Text("real request"));
    EXPECT_EQ(Read(fd, 12, 5s), Text("real request"));
    ::close(fd);
  }

  std::this_thread::sleep_for(200ms);  // for the last places given up to be closed
  size_t held = 0;
  for (int fd : flood)
    held += !PeerClosed(fd);
  EXPECT_LE(held, component::listen::ConnectionCapFor(kLimit)) << "the rest were let go";

  for (int fd : flood)
    ::close(fd);
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tarsel::listener
