#include "dns/server.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "common/sockopt/sockopt.h"
#include "component/dns/message/edns.h"
#include "component/listen/tcp_server.h"
#include "constant/metadata.h"
#include "dns/cache.h"
#include "dns/handler.h"
#include "dns/udp_batch.h"
#include "log/log.h"

namespace tarsel::dns {

namespace asio = boost::asio;
namespace listen = component::listen;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// A TCP client that sends nothing for this long is dropped.
constexpr auto kTcpIdleTimeout = std::chrono::seconds(10);
const unsigned kUdpReaders = std::max(1u, std::thread::hardware_concurrency());

struct Server {
  std::atomic<std::shared_ptr<component::resolver::Service>> service;
  std::mutex mu;
  std::shared_ptr<udp::socket> udpServer;
  std::shared_ptr<component::listen::TcpServer> tcpServer;
};

std::mutex g_mu;
std::shared_ptr<Server> g_server;
std::string g_address;

const Error ErrNoService = Error::New("no service");

// The largest answer a UDP client takes: what its OPT record announces, 512 without one.
size_t UdpLimit(const Message& query) {
  size_t size = component::dns::message::kEdnsDefaultUdpSize;
  if (const auto* opt = component::dns::message::FindOpt(query))
    size = component::dns::message::OptUdpSize(*opt);
  return std::clamp<size_t>(size, 512, 65535);
}

// The wire form of an answer; a UDP answer is cut to `udp_limit` (0 for TCP). Empty when
// there is nothing to send.
std::vector<uint8_t> PackAnswer(Message answer, size_t udp_limit) {
  auto packed = component::dns::message::Pack(answer, true);
  if (!packed) return {};
  if (udp_limit != 0 && packed->size() > udp_limit) {
    if (Error err = component::dns::message::Truncate(answer, udp_limit)) return {};
    packed = component::dns::message::Pack(answer, true);
    if (!packed) return {};
  }
  return std::move(*packed);
}

// Answers one query in wire form; a failure becomes SERVFAIL. UDP answers are cut to
// `udp_limit` (0 for TCP). Empty when there is nothing to send.
awaitable<std::vector<uint8_t>> Answer(std::shared_ptr<Server> server, Message query,
                                       size_t udp_limit) {
  Message fail;
  SetReply(fail, query);
  fail.header.rcode = component::dns::message::rcode::kServerFailure;
  auto service = server->service.load();
  Result<Message> answer = ErrNoService;
  if (service) answer = co_await service->ServeMsg(std::move(query));
  if (!answer) answer = std::move(fail);
  co_return PackAnswer(std::move(*answer), udp_limit);
}

// Puts the wire form of a reply made without waiting into `out`; false when there is nothing
// to send. A cached answer is patched from its stored wire form unless it has to be cut.
bool PackQuickReply(QuickReply reply, const Message& query, size_t udp_limit,
                    std::vector<uint8_t>& out) {
  if (const auto* hit = std::get_if<CacheHit>(&reply.answer)) {
    if (hit->AppendReply(query, reply.opt_dnssec_ok, out) && out.size() <= udp_limit) return true;
    out.clear();
    out = PackAnswer(reply.ToMessage(query), udp_limit);
  } else {
    out = PackAnswer(std::move(std::get<Message>(reply.answer)), udp_limit);
  }
  return !out.empty();
}

// Sends what the socket refused for now, waiting for room as long as it takes.
awaitable<void> SendLeft(std::shared_ptr<udp::socket> socket,
                         std::vector<UdpSendBatch::Item> left) {
  for (auto& item : left) {
    auto sent = co_await socket->async_send_to(asio::buffer(item.data), item.peer, kUseTuple);
    (void)sent;
  }
}

// Answers that waited for an upstream leave together. Upstream answers come in bursts (one
// read of an HTTP/2 or TLS connection completes many queries), and the tasks they resume run
// one after the other; the first answer of a burst posts the flush, which runs after the
// others have been added, so that one system call sends the whole burst.
class ReplyQueue {
 public:
  explicit ReplyQueue(std::shared_ptr<udp::socket> socket) : socket_(std::move(socket)) {}

  void Add(std::shared_ptr<ReplyQueue> self, std::vector<uint8_t>& answer,
           const udp::endpoint& peer) {
    std::lock_guard lock(mu_);
    batch_.Add(peer).swap(answer);
    if (flush_posted_) return;
    flush_posted_ = true;
    asio::post(socket_->get_executor(), [self = std::move(self)] { self->Flush(); });
  }

 private:
  void Flush() {
    std::vector<UdpSendBatch::Item> left;
    {
      std::lock_guard lock(mu_);
      flush_posted_ = false;
      batch_.Send(*socket_);
      // Only a full send buffer leaves answers behind.
      for (auto& item : batch_.items())
        left.push_back({std::move(item.data), item.peer});
      batch_.Clear();
    }
    if (!left.empty())
      asio::co_spawn(socket_->get_executor(), SendLeft(socket_, std::move(left)), asio::detached);
  }

  std::shared_ptr<udp::socket> socket_;
  std::mutex mu_;
  UdpSendBatch batch_;
  bool flush_posted_ = false;
};

// Answers a query that has to wait (for an upstream); the answer leaves with others.
awaitable<void> ReplyUdp(std::shared_ptr<Server> server, std::shared_ptr<ReplyQueue> replies,
                         Message query, udp::endpoint peer) {
  const size_t limit = UdpLimit(query);
  auto out = co_await Answer(std::move(server), std::move(query), limit);
  if (out.empty()) co_return;
  replies->Add(replies, out, peer);
}

// Takes the queued queries in batches. A query that can be answered at once (a cache hit, the
// hosts table, a fake IP) is answered right here and its answer leaves with the others of
// the batch in one system call; any other gets a task of its own, so that a query that
// waits for an upstream holds up no other.
awaitable<void> ServeUdp(std::shared_ptr<Server> server, std::shared_ptr<udp::socket> socket,
                         std::shared_ptr<ReplyQueue> replies) {
  UdpReceiveBatch in;
  UdpSendBatch out;
  const auto ex = socket->get_executor();
  bool full = false;  // the last batch filled every slot: more is likely queued
  for (;;) {
    boost::system::error_code ec;
    size_t n = 0;
    if (full) {
      n = in.Receive(*socket, ec);
      if (ec && (!socket->is_open() || ec == asio::error::bad_descriptor)) co_return;
    }
    if (n == 0) {
      // Wait by receiving: asio tries the read once more before it waits, so a datagram that
      // came in after the last read is not left behind, and only a reader that got a
      // datagram is woken.
      auto got = co_await socket->async_receive_from(in.Slot(0), in.Peer(0), kUseTuple);
      const auto wait_ec = std::get<0>(got);
      if (wait_ec == asio::error::operation_aborted || !socket->is_open()) co_return;
      full = false;
      if (wait_ec) continue;
      in.Filled(0, std::get<1>(got));
      n = 1 + in.Receive(*socket, ec, 1);
    }
    full = n == UdpReceiveBatch::kSlots;
    const auto service = server->service.load();
    auto* quick = dynamic_cast<Service*>(service.get());
    for (size_t i = 0; i < n; ++i) {
      auto query = component::dns::message::Unpack(in.Data(i));
      if (!query) continue;
      if (quick) {
        if (auto reply = quick->TryServe(*query, ex)) {
          if (!PackQuickReply(std::move(*reply), *query, UdpLimit(*query), out.Add(in.Peer(i))))
            out.DropLast();
          continue;
        }
      }
      asio::co_spawn(ex, ReplyUdp(server, replies, std::move(*query), in.Peer(i)), asio::detached);
    }
    out.Send(*socket);
    // Only a full send buffer leaves answers behind.
    for (auto& item : out.items()) {
      auto sent = co_await socket->async_send_to(asio::buffer(item.data), item.peer, kUseTuple);
      (void)sent;
    }
    out.Clear();
  }
}

// `c` is the accepted connection that owns `socket`.
awaitable<void> ServeTcpConn(std::shared_ptr<Server> server,
                             [[maybe_unused]] common::net::conn::ConnPtr c, tcp::socket& socket) {
  auto ex = socket.get_executor();
  for (;;) {
    std::array<uint8_t, 2> len{};
    asio::steady_timer timer(ex, kTcpIdleTimeout);
    auto got = co_await (asio::async_read(socket, asio::buffer(len), kUseTuple) ||
                         timer.async_wait(kUseTuple));
    if (got.index() != 0 || std::get<0>(std::get<0>(got))) co_return;
    std::vector<uint8_t> wire((size_t{len[0]} << 8) | len[1]);
    auto read = co_await asio::async_read(socket, asio::buffer(wire), kUseTuple);
    if (std::get<0>(read)) co_return;
    auto query = component::dns::message::Unpack(wire);
    if (!query) co_return;
    auto out = co_await Answer(server, std::move(*query), 0);
    if (out.empty()) co_return;
    std::array<uint8_t, 2> prefix{static_cast<uint8_t>(out.size() >> 8),
                                  static_cast<uint8_t>(out.size())};
    std::array<asio::const_buffer, 2> bufs{asio::buffer(prefix), asio::buffer(out)};
    auto written = co_await asio::async_write(socket, bufs, kUseTuple);
    if (std::get<0>(written)) co_return;
  }
}

void StartUdp(asio::any_io_executor ex, std::shared_ptr<Server> server, const std::string& address,
              const listen::ListenConfig& lc) {
  auto conn = lc.ListenPacket(ex, "udp", address);
  auto* udp_conn = conn ? dynamic_cast<common::net::conn::UdpConn*>(conn->get()) : nullptr;
  if (udp_conn == nullptr) {
    log::Errorln("Start DNS server(UDP) error: %s",
                 conn ? std::string("not a UDP socket") : conn.error().text());
    return;
  }
  if (Error err = common::sockopt::UDPReuseaddr(**conn))
    log::Warnln("Failed to Reuse UDP Address: %s", err.text());
  // Replies are sent without waiting; only a full send buffer makes a task wait.
  boost::system::error_code ec;
  udp_conn->socket().non_blocking(true, ec);
  log::Infoln("DNS server(UDP) listening at: %s", udp_conn->LocalAddr().String());
  // The socket lives as long as its connection.
  std::shared_ptr<udp::socket> socket(*conn, &udp_conn->socket());
  {
    std::lock_guard lock(server->mu);
    server->udpServer = socket;
  }
  // A cached answer is made in the task that received its query, so one reading loop per
  // processor lets every thread of the executor answer queries at the same time.
  auto replies = std::make_shared<ReplyQueue>(socket);
  for (unsigned i = 0; i < kUdpReaders; ++i)
    asio::co_spawn(ex, ServeUdp(server, socket, replies), asio::detached);
}

void StartTcp(asio::any_io_executor ex, std::shared_ptr<Server> server, const std::string& address,
              const listen::ListenConfig& lc) {
  auto on_accept = [server](common::net::conn::ConnPtr c) {
    // The server accepts plain TCP sockets only: the queries are read from the socket itself.
    tcp::socket& socket = static_cast<common::net::conn::TcpConn&>(*c).socket();
    asio::co_spawn(c->get_executor(), ServeTcpConn(server, c, socket), asio::detached);
  };
  using component::listen::TcpServer;
  auto tcp = TcpServer::Listen(ex, lc, address, std::move(on_accept), TcpServer::Opening::kData,
                               TcpServer::Counting::kUncounted);
  if (!tcp) {
    log::Errorln("Start DNS server(TCP) error: %s", tcp.error().text());
    return;
  }
  log::Infoln("DNS server(TCP) listening at: %s", (*tcp)->Address());
  std::lock_guard lock(server->mu);
  server->tcpServer = *tcp;
}

void Shutdown(const std::shared_ptr<Server>& server) {
  std::lock_guard lock(server->mu);
  if (auto tcp = std::move(server->tcpServer)) tcp->Close();
  if (auto udp = std::move(server->udpServer)) {
    asio::post(udp->get_executor(), [udp] {
      boost::system::error_code ec;
      udp->close(ec);
    });
  }
  server->service.store(nullptr);
}

}  // namespace

std::string CurrentServerAddress() {
  std::lock_guard lock(g_mu);
  return g_address;
}

void ReCreateServer(asio::any_io_executor executor, const std::string& address,
                    std::optional<listen::ListenConfig> listen,
                    std::shared_ptr<component::resolver::Service> service) {
  std::lock_guard lock(g_mu);
  if (address == g_address && service && g_server) {
    g_server->service.store(std::move(service));
    return;
  }
  if (g_server) Shutdown(g_server);
  g_server.reset();
  g_address.clear();
  if (address.empty() || !listen || !service) return;

  std::string host, port;
  if (Error err = constant::SplitHostPort(address, host, port)) {
    log::Errorln("Start DNS server error: %s", err.text());
    return;
  }
  if (port.empty() || port == "0") return;
  g_address = address;
  g_server = std::make_shared<Server>();
  g_server->service.store(std::move(service));
  StartUdp(executor, g_server, address, *listen);
  StartTcp(executor, g_server, address, *listen);
}

}  // namespace tarsel::dns
