#include "transport/trusttunnel/client/client.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/cancel/context.h"
#include "common/net/conn/give_up_at.h"
#include "common/net/conn/on_executor.h"
#include "component/ech/config.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/dial_quic.h"
#include "transport/quic/http3/request_stream_conn.h"
#include "transport/trusttunnel/packet_conn.h"
#include "transport/trusttunnel/protocol.h"

namespace tarsel::transport::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;
namespace http3 = quic::http3;
using Clock = std::chrono::steady_clock;

const Error kErrRequireH2 = Error::New("require alpn h2");
const Error kErrRequireH3 = Error::New("require alpn h3");

namespace {

// A probe runs after this long without an accepted stream or probe, and may take this long.
constexpr std::chrono::seconds kProbeInterval{7};

int64_t Ticks(Clock::time_point t) {
  return t.time_since_epoch().count();
}

bool Offers(const std::optional<std::vector<std::string>>& alpn, const std::string& protocol) {
  return alpn && std::find(alpn->begin(), alpn->end(), protocol) != alpn->end();
}

// TLS to the server, then HTTP/2 by prior knowledge; the address the HTTP layer names is not
// used.
conn::Task<Result<conn::ConnPtr>> DialServer(ClientOptions options) {
  auto ctx = context::Context::Background();
  Result<conn::ConnPtr> raw = co_await options.Dialer->DialContext(ctx, "tcp", options.Server);
  if (!raw) co_return raw.error();
  Result<conn::ConnPtr> secured = co_await vmess::StreamTLSConn(ctx, *raw, options.TLSConfig);
  if (!secured) {
    (*raw)->Close();
    co_return secured.error();
  }
  co_return *secured;
}

// Waits for the server's answer and hands it to the stream; the stream may be dropped first.
conn::Task<void> AwaitAnswer(std::weak_ptr<StreamConn> weak, http2::StreamPtr stream,
                             std::shared_ptr<std::atomic<int64_t>> last_answer) {
  auto head = co_await stream->Response();
  auto c = weak.lock();
  if (!c) co_return;
  if (!head) {
    c->Setup(head.error());
  } else if (head->status != 200) {
    stream->Reset();
    c->Setup(Errorf("unexpected status code: %d", head->status));
  } else {
    last_answer->store(Ticks(Clock::now()));
    c->Setup({});
  }
}

std::string StatusOf(const http3::Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == ":status") return value;
  return "";
}

// The status of an HTTP/3 answer as a number (0 when it is none).
int StatusCode(const http3::Headers& headers) {
  const std::string status = StatusOf(headers);
  int code = 0;
  for (char ch : status) {
    if (ch < '0' || ch > '9') return 0;
    code = code * 10 + (ch - '0');
  }
  return status.size() == 3 ? code : 0;
}

conn::Task<Result<http3::Headers>> H3Head(std::shared_ptr<http3::LiveSession> live,
                                          uint64_t stream) {
  auto head = co_await live->Head(stream);
  co_return head;
}

// The HTTP/3 form of AwaitAnswer: the head arrives on the session's executor.
conn::Task<void> AwaitH3Answer(std::weak_ptr<StreamConn> weak,
                               std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                               std::shared_ptr<std::atomic<int64_t>> last_answer) {
  auto head = co_await conn::OnExecutor(live->Quic().get_executor(), H3Head(live, stream));
  auto c = weak.lock();
  if (!c) co_return;
  if (!head) {
    c->Setup(head.error());
    co_return;
  }
  const int status = StatusCode(*head);
  if (status != 200) {
    asio::post(live->Quic().get_executor(), [live, stream] { live->Cancel(stream); });
    c->Setup(Errorf("unexpected status code: %d", status));
    co_return;
  }
  last_answer->store(Ticks(Clock::now()));
  c->Setup({});
}

// Sends a request on the session's executor: its stream, or why none was opened.
conn::Task<Result<uint64_t>> SubmitH3(std::shared_ptr<http3::LiveSession> live,
                                      http3::Headers headers, bool body) {
  co_return live->Request(headers, body);
}

// One "_check" exchange on the session's executor: the answer's status, or why none came.
conn::Task<Result<int>> CheckH3(std::shared_ptr<http3::LiveSession> live, http3::Headers headers,
                                conn::Deadline limit) {
  auto stream = live->Request(headers, false);
  if (!stream) co_return stream.error();
  conn::GiveUpAt give_up(live->Quic().get_executor(), limit,
                         [live, id = *stream] { live->Cancel(id); });
  auto head = co_await live->Head(*stream);
  give_up.Done();
  live->Forget(*stream);
  if (!head) co_return head.error();
  co_return StatusCode(*head);
}

quic::ConnectionConfig TrustTunnelQuicConfig() {
  quic::ConnectionConfig config;
  config.idle_timeout = kQuicIdleTimeout;
  config.stream_window = kQuicStreamWindow;
  return config;
}

conn::Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

Client::Client(ClientOptions options, component::ca::TLSConfigPtr quic_tls)
    : options_(std::move(options)),
      auth_(BasicAuthValue(options_.Username, options_.Password)),
      quic_tls_(std::move(quic_tls)),
      idle_since_(std::make_shared<std::atomic<int64_t>>(Ticks(options_.Now()))) {
  if (options_.QUIC) {
    auto dial =
        [options = options_, tls = quic_tls_](
            context::ContextPtr ctx) -> conn::Task<Result<std::shared_ptr<quic::QuicConn>>> {
      // ECH is settled for each dial: its configuration may come from a DNS lookup.
      component::ca::TLSConfigPtr dial_tls = tls;
      if (options.TLSConfig.ECH) {
        auto handled = co_await component::ech::ClientHandleUTLS(ctx, options.TLSConfig.ECH, tls);
        if (!handled) co_return handled.error();
        dial_tls = *handled;
      }
      auto dialing = quic::DialQuic(std::move(ctx), options.Server, options.DialOptions,
                                    options.Dialer, dial_tls, TrustTunnelQuicConfig(),
                                    quic::DialQuicOption{.early = true, .connection_id_length = 0});
      auto dialed = co_await std::move(dialing);
      if (!dialed) co_return dialed.error();
      quic::SetCongestionController(dialed->quic->Quic(), options.QUICCongestionControl,
                                    options.QUICCwnd, options.QUICBBRProfile);
      co_return dialed->quic;
    };
    h3_ = std::make_unique<http3::SharedSession>(std::move(dial), context::Context::Background());
    return;
  }
  http2::TransportOptions transport;
  transport.dial = [options = options_] { return DialServer(options); };
  http_ = std::make_unique<http2::Transport>(std::move(transport));
}

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  if (!options.Now) options.Now = [] { return Clock::now(); };
  if (options.QUIC) {
    if (!options.TLSConfig.NextProtos || options.TLSConfig.NextProtos->empty()) {
      options.TLSConfig.NextProtos = std::vector<std::string>{"h3"};
    } else if (!Offers(options.TLSConfig.NextProtos, "h3")) {
      return kErrRequireH3;
    }
    auto tls = vmess::ToStdConfig(options.TLSConfig);
    if (!tls) return tls.error();
    std::shared_ptr<Client> client(new Client(std::move(options), *tls));
    return client;
  }
  if (!options.TLSConfig.NextProtos || options.TLSConfig.NextProtos->empty()) {
    options.TLSConfig.NextProtos = std::vector<std::string>{"h2"};
  } else if (!Offers(options.TLSConfig.NextProtos, "h2")) {
    return kErrRequireH2;
  }
  return std::shared_ptr<Client>(new Client(std::move(options), nullptr));
}

Client::~Client() {
  Close();
}

void Client::Close() {
  closed_ = true;
  if (h3_) {
    h3_->Close();
    return;
  }
  http_->CloseIdleConnections();
  http_->CloseAll();
}

void Client::CloseIdle() {
  if (h3_) {
    if (Count() == 0) h3_->Close();
    return;
  }
  http_->CloseIdleConnections();
}

std::function<void()> Client::CountStream() {
  ++*count_;
  return [count = count_, idle_since = idle_since_, now = options_.Now] {
    if (--*count == 0) idle_since->store(Ticks(now()));
  };
}

Clock::time_point Client::IdleSince() const {
  return Clock::time_point(Clock::duration(idle_since_->load()));
}

conn::Task<Result<std::shared_ptr<StreamConn>>> Client::Open(std::string authority,
                                                             std::string user_agent) {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  if (options_.HealthCheck) {
    std::call_once(probe_started_, [&] {
      last_answer_ = Ticks(Clock::now());
      asio::co_spawn(ex, ProbeLoop(weak_from_this()), asio::detached);
    });
  }
  http2::ClientRequest request;
  request.method = "CONNECT";
  request.scheme = "https";
  request.authority = authority;
  request.has_body = true;
  request.fields = {{"user-agent", user_agent}, {"proxy-authorization", auth_}};
  auto addrs = std::make_shared<std::pair<conn::Addr, conn::Addr>>();
  http2::ConnectionObtained obtained = [addrs](const conn::Addr& local, const conn::Addr& remote) {
    *addrs = {local, remote};
  };
  auto give_back = CountStream();
  auto stream = co_await http_->Open(request, obtained);
  if (!stream) {
    give_back();
    co_return stream.error();
  }
  auto c = std::make_shared<StreamConn>(ex, Http2Body(ex, *stream), false);
  c->SetAddrs(addrs->first, addrs->second);
  c->OnClose(give_back);
  auto last_answer = std::shared_ptr<std::atomic<int64_t>>(self, &last_answer_);
  asio::co_spawn(ex, AwaitAnswer(c, *stream, last_answer), asio::detached);
  co_return c;
}

conn::Task<Result<std::shared_ptr<StreamConn>>> Client::OpenH3(context::ContextPtr ctx,
                                                               std::string authority,
                                                               std::string user_agent) {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  if (options_.HealthCheck) {
    std::call_once(probe_started_, [&] {
      last_answer_ = Ticks(Clock::now());
      asio::co_spawn(ex, ProbeLoop(weak_from_this()), asio::detached);
    });
  }
  const http3::Headers headers = {{":method", "CONNECT"},
                                  {":authority", authority},
                                  {"user-agent", user_agent},
                                  {"proxy-authorization", auth_}};
  auto give_back = CountStream();
  // A session that can open no more streams is let go and one more is tried.
  Error failed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto live = co_await h3_->Get(ctx);
    if (!live) {
      give_back();
      co_return live.error();
    }
    auto submitting = SubmitH3(*live, headers, true);
    auto stream = co_await conn::OnExecutor((*live)->Quic().get_executor(), std::move(submitting));
    if (!stream) {
      failed = stream.error();
      h3_->Drop(*live);
      continue;
    }
    auto body = std::make_shared<http3::RequestStreamConn>(*live, *stream);
    auto c = std::make_shared<StreamConn>(ex, ConnBody(body), false);
    c->SetAddrs(body->LocalAddr(), body->RemoteAddr());
    c->OnClose(give_back);
    auto last_answer = std::shared_ptr<std::atomic<int64_t>>(self, &last_answer_);
    asio::co_spawn(ex, AwaitH3Answer(c, *live, *stream, last_answer), asio::detached);
    co_return c;
  }
  give_back();
  co_return failed;
}

conn::Task<Result<conn::ConnPtr>> Client::Dial(context::ContextPtr ctx, std::string target) {
  if (h3_) {
    auto opened = co_await OpenH3(std::move(ctx), std::move(target), std::string(kTcpUserAgent));
    if (!opened) co_return opened.error();
    co_return std::static_pointer_cast<conn::Conn>(*opened);
  }
  auto c = co_await Open(std::move(target), std::string(kTcpUserAgent));
  if (!c) co_return c.error();
  co_return std::static_pointer_cast<conn::Conn>(*c);
}

conn::Task<Result<conn::PacketConnPtr>> Client::ListenPacket(context::ContextPtr ctx) {
  Result<std::shared_ptr<StreamConn>> c = std::shared_ptr<StreamConn>();
  if (h3_) {
    c = co_await OpenH3(std::move(ctx), std::string(kUdpHost), std::string(kUdpUserAgent));
  } else {
    c = co_await Open(std::string(kUdpHost), std::string(kUdpUserAgent));
  }
  if (!c) co_return c.error();
  co_return std::static_pointer_cast<conn::PacketConn>(std::make_shared<ClientPacketConn>(*c));
}

conn::Task<Error> Client::HealthCheckH3() {
  auto self = shared_from_this();
  auto live = co_await h3_->Get(context::Context::Background());
  if (!live) co_return live.error();
  const http3::Headers headers = {{":method", "CONNECT"},
                                  {":authority", std::string(kCheckHost)},
                                  {"user-agent", std::string(kCheckUserAgent)},
                                  {"proxy-authorization", auth_}};
  auto checking = CheckH3(*live, headers, Clock::now() + kProbeInterval);
  auto status = co_await conn::OnExecutor((*live)->Quic().get_executor(), std::move(checking));
  last_answer_ = Ticks(Clock::now());
  if (!status) co_return status.error();
  if (*status != 200) co_return Errorf("unexpected status code: %d", *status);
  co_return Error{};
}

conn::Task<Error> Client::HealthCheck() {
  auto self = shared_from_this();
  if (h3_) {
    Error err = co_await HealthCheckH3();
    co_return err;
  }
  auto request = std::make_shared<http2::ClientRequest>();
  request->method = "CONNECT";
  request->authority = std::string(kCheckHost);
  request->fields = {{"user-agent", std::string(kCheckUserAgent)}, {"proxy-authorization", auth_}};
  const conn::Deadline limit = Clock::now() + kProbeInterval;
  auto response = co_await http_->Exchange(request, 0, limit);
  last_answer_ = Ticks(Clock::now());
  if (!response) co_return response.error();
  if (response->head.status != 200)
    co_return Errorf("unexpected status code: %d", response->head.status);
  co_return Error{};
}

conn::Task<void> Client::ProbeLoop(std::weak_ptr<Client> weak) {
  for (;;) {
    co_await Sleep(kProbeInterval);
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    const auto since = Clock::now() - Clock::time_point(Clock::duration(self->last_answer_.load()));
    if (since < kProbeInterval) continue;
    co_await self->HealthCheck();
  }
}

Result<std::unique_ptr<PoolClient>> PoolClient::New(ClientOptions options) {
  if (!options.Now) options.Now = [] { return Clock::now(); };
  std::unique_ptr<PoolClient> pool(new PoolClient(options));
  if (options.MaxConnections == 0 && options.MinStreams == 0 && options.MaxStreams == 0) {
    pool->max_connections_ = 8;
    pool->min_streams_ = 5;
  } else {
    pool->max_connections_ = options.MaxConnections;
    pool->min_streams_ = options.MinStreams;
    pool->max_streams_ = options.MaxStreams;
  }
  auto first = Client::New(options);
  if (!first) return first.error();
  pool->clients_.push_back(*first);
  // The pool's copy carries the ALPN list the first client settled.
  pool->options_.TLSConfig.NextProtos = std::vector<std::string>{options.QUIC ? "h3" : "h2"};
  if (options.TLSConfig.NextProtos && !options.TLSConfig.NextProtos->empty())
    pool->options_.TLSConfig.NextProtos = options.TLSConfig.NextProtos;
  return pool;
}

Result<std::shared_ptr<Client>> PoolClient::GetClient() {
  std::lock_guard lock(mutex_);
  const bool bounded = max_connections_ > 0;
  // A client idle for 30 s gives up its connection: without a bound the client itself is let
  // go, so that the pool shrinks after a burst.
  const auto now = options_.Now();
  std::erase_if(clients_, [now, bounded](const std::shared_ptr<Client>& c) {
    if (c->Count() > 0 || now - c->IdleSince() < kIdleClientDrop) return false;
    if (bounded) {
      c->CloseIdle();
      return false;
    }
    c->Close();
    return true;
  });
  std::shared_ptr<Client> least;
  for (const auto& c : clients_) {
    if (!least || c->Count() < least->Count()) least = c;
  }
  auto make = [this]() -> Result<std::shared_ptr<Client>> {
    auto c = Client::New(options_);
    if (!c) return c.error();
    clients_.push_back(*c);
    return *c;
  };
  if (!least) return make();
  if (least->Count() == 0) return least;
  if (bounded) {
    if (static_cast<int>(clients_.size()) >= max_connections_ || least->Count() < min_streams_)
      return least;
    return make();
  }
  if (clients_.size() >= kUnboundedPoolCap) return least;
  if (max_streams_ > 0 && least->Count() < max_streams_) return least;
  return make();
}

conn::Task<Result<conn::ConnPtr>> PoolClient::Dial(context::ContextPtr ctx, std::string target) {
  auto client = GetClient();
  if (!client) co_return client.error();
  auto c = co_await (*client)->Dial(std::move(ctx), std::move(target));
  co_return c;
}

conn::Task<Result<conn::PacketConnPtr>> PoolClient::ListenPacket(context::ContextPtr ctx) {
  auto client = GetClient();
  if (!client) co_return client.error();
  auto c = co_await (*client)->ListenPacket(std::move(ctx));
  co_return c;
}

Error PoolClient::Close() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mutex_);
    clients.swap(clients_);
  }
  for (const auto& c : clients)
    c->Close();
  return {};
}

std::vector<std::shared_ptr<Client>> PoolClient::Clients() {
  std::lock_guard lock(mutex_);
  return clients_;
}

}  // namespace tarsel::transport::trusttunnel
