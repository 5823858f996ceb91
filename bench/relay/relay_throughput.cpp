// Moves the same number of bytes from a client to a sink through the engine's Relay and
// through socat, on loopback, and prints both rates and their ratio.
//
// The client and the sink are plain blocking sockets in threads of this program; only the
// middle changes. The engine side runs Relay on one io_context thread, like socat's one
// process. Each side runs several rounds and keeps its best.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"

namespace {
namespace asio = boost::asio;
using tarsel::common::net::conn::DialTcp;
using tarsel::common::net::conn::Task;
using tarsel::common::net::conn::TcpConn;

constexpr size_t kChunk = 65536;

int Listen(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 16);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int Connect(uint16_t port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the peer is starting
  }
  std::fprintf(stderr, "cannot connect to port %u\n", port);
  std::exit(1);
}

// Sends `total` bytes into the middle listening on `middle_port` and returns the seconds until
// the sink behind it has read them all.
double Transfer(int sink_listener, uint16_t middle_port, size_t total) {
  size_t received = 0;
  std::thread sink([&] {
    int fd = accept(sink_listener, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    for (;;) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
    close(fd);
  });
  int fd = Connect(middle_port);
  std::vector<char> data(kChunk, 'x');
  auto start = std::chrono::steady_clock::now();
  for (size_t sent = 0; sent < total;) {
    ssize_t n = write(fd, data.data(), std::min(kChunk, total - sent));
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  sink.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  if (received != total) {
    std::fprintf(stderr, "sink got %zu of %zu bytes\n", received, total);
    std::exit(1);
  }
  return seconds;
}

double EngineRound(size_t total) {
  uint16_t sink_port = 0;
  int sink = Listen(&sink_port);
  asio::io_context ioc(1);
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  uint16_t relay_port = acceptor.local_endpoint().port();
  asio::co_spawn(
      ioc,
      [&]() -> Task<void> {
        auto in = std::make_shared<TcpConn>(co_await acceptor.async_accept(asio::use_awaitable));
        auto out = co_await DialTcp({asio::ip::address_v4::loopback(), sink_port});
        if (!out) co_return;
        co_await tarsel::common::net::Relay(in, *out);
      },
      asio::detached);
  std::thread runner([&] { ioc.run(); });
  double seconds = Transfer(sink, relay_port, total);
  runner.join();
  close(sink);
  return seconds;
}

double SocatRound(size_t total) {
  uint16_t sink_port = 0;
  int sink = Listen(&sink_port);
  uint16_t socat_port = 0;
  close(Listen(&socat_port));  // a free port for socat to listen on
  std::string listen = "TCP-LISTEN:" + std::to_string(socat_port) + ",bind=127.0.0.1,reuseaddr";
  std::string target = "TCP:127.0.0.1:" + std::to_string(sink_port);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("socat", "socat", "-b", "32768", listen.c_str(), target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  double seconds = Transfer(sink, socat_port, total);
  int status = 0;
  waitpid(pid, &status, 0);
  close(sink);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const size_t total = mib << 20;
  const int rounds = 3;
  double engine = 1e30;
  double socat = 1e30;
  for (int i = 0; i < rounds; ++i) {
    engine = std::min(engine, EngineRound(total));
    socat = std::min(socat, SocatRound(total));
  }
  const double engine_rate = static_cast<double>(mib) / engine;
  const double socat_rate = static_cast<double>(mib) / socat;
  std::printf("relay %zu MiB, best of %d: engine %.0f MiB/s, socat %.0f MiB/s\n", mib, rounds,
              engine_rate, socat_rate);
  std::printf("ratio engine/socat: %.2f\n", engine_rate / socat_rate);
  return 0;
}
