#include "dns/dot_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "component/tls/client.h"
#include "context/cancel/context.h"
#include "dns/own_task.h"
#include "dns/upstream_tls.h"

namespace tarsel::dns {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

// Dialling and the handshake of one connection are bounded like an exchange.
constexpr auto kDialTimeout = std::chrono::seconds(5);

// Closed outside the lock, so that a slow close never holds up other queries.
void CloseAll(std::vector<conn::ConnPtr> conns) {
  for (auto& c : conns)
    (void)c->Close();
}

}  // namespace

dnsOverTLS::dnsOverTLS(std::string host, std::string port, std::shared_ptr<dnsDialer> dialer,
                       bool skipCertVerify, std::string nameCertVerify, bool disableReuse)
    : port_(std::move(port)),
      host_(std::move(host)),
      dialer_(std::move(dialer)),
      skipCertVerify_(skipCertVerify),
      nameCertVerify_(std::move(nameCertVerify)),
      disableReuse_(disableReuse),
      sessions_(component::ca::NewLRUClientSessionCache(1)) {
  connections_.SetBaseCap(kMaxIdleConnections);
}

int64_t dnsOverTLS::IdleConnections() {
  std::lock_guard lock(access_);
  return connections_.Len();
}

conn::ConnPtr dnsOverTLS::takeIdle() {
  std::lock_guard lock(access_);
  if (connections_.Len() == 0) return nullptr;
  return connections_.PopBack();
}

void dnsOverTLS::putIdle(conn::ConnPtr c) {
  std::vector<conn::ConnPtr> pushed_out;
  {
    std::lock_guard lock(access_);
    while (connections_.Len() >= kMaxIdleConnections)
      pushed_out.push_back(connections_.PopFront());
    connections_.PushBack(std::move(c));
  }
  CloseAll(std::move(pushed_out));
}

void dnsOverTLS::ResetConnection() {
  if (disableReuse_) return;
  (void)Close();
}

Error dnsOverTLS::Close() {
  std::vector<conn::ConnPtr> idle;
  {
    std::lock_guard lock(access_);
    while (connections_.Len() > 0)
      idle.push_back(connections_.PopFront());
  }
  CloseAll(std::move(idle));
  return Error{};
}

conn::Task<Result<conn::ConnPtr>> dnsOverTLS::dial() {
  auto ex = co_await asio::this_coro::executor;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, conn::Clock::now() + kDialTimeout);
  auto dialing = dialer_->DialContext(ctx, "tcp", JoinHostPort(host_, port_));
  Result<conn::ConnPtr> stream = co_await std::move(dialing);
  if (!stream) {
    cancel();
    co_return stream.error();
  }

  auto settings = std::make_shared<component::ca::TLSConfig>();
  settings->ServerName = host_;
  settings->InsecureSkipVerify = skipCertVerify_;
  settings->ClientSessionCache = sessions_;
  auto tls = UpstreamTLSClient(*stream, settings, nameCertVerify_);
  if (!tls) {
    cancel();
    co_return tls.error();
  }
  auto handshaking = (*tls)->HandshakeContext(ctx);
  Error err = co_await std::move(handshaking);
  cancel();
  if (err) {
    (void)(*tls)->Close();
    co_return err;
  }
  co_return conn::ConnPtr(*tls);
}

conn::Task<Result<Message>> dnsOverTLS::exchange(std::vector<uint8_t> wire, uint16_t id,
                                                 std::shared_ptr<std::atomic<bool>> gone) {
  for (;;) {
    if (*gone) co_return ErrCanceled;
    conn::ConnPtr c = disableReuse_ ? nullptr : takeIdle();
    const bool reused = c != nullptr;
    if (!reused) {
      auto dialing = dial();
      auto dialed = co_await std::move(dialing);
      if (!dialed) co_return dialed.error();
      c = *dialed;
    }
    auto exchanging = StreamExchange(*c, wire, id);
    Result<Message> answer = co_await std::move(exchanging);
    if (answer) {
      if (disableReuse_) {
        (void)c->Close();
      } else {
        // The next query starts with a fresh time-out.
        (void)c->SetDeadline(conn::kNoDeadline);
        putIdle(std::move(c));
      }
      co_return answer;
    }
    (void)c->Close();
    // The server may have closed an idle connection meanwhile: that costs the query nothing,
    // the next one is tried. A fresh connection's failure is the answer.
    if (!reused) co_return answer;
  }
}

awaitable<Result<Message>> dnsOverTLS::ExchangeContext(const Message& msg) {
  auto wire = component::dns::message::Pack(msg, true);
  if (!wire) co_return wire.error();
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto waiting =
      AwaitOnOwnTask(shared_from_this(), exchange(std::move(*wire), msg.header.id, gone));
  std::optional<Result<Message>> answer = co_await std::move(waiting);
  if (!answer) {
    // The task goes on by itself; a connection it still gets an answer on is kept.
    *gone = true;
    co_return ErrCanceled;
  }
  co_return std::move(*answer);
}

std::shared_ptr<dnsOverTLS> newDoTClient(const std::string& addr,
                                         std::shared_ptr<component::resolver::Resolver> r,
                                         const std::map<std::string, std::string>& params,
                                         std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                         const std::string& proxy_name) {
  auto [host, port] = SplitHostPort(addr);
  return std::make_shared<dnsOverTLS>(
      host, port, tunnel::NewDNSDialer(std::move(r), std::move(proxy_adapter), proxy_name),
      UpstreamParam(params, "skip-cert-verify") == "true",
      UpstreamParam(params, "name-cert-verify"), UpstreamParam(params, "disable-reuse") == "true");
}

}  // namespace tarsel::dns
