#include "dns/doq_client.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "component/ca/tls_config.h"
#include "dns/doh_http3_client.h"
#include "dns/own_task.h"
#include "dns/upstream_tls.h"
#include "log/log.h"
#include "transport/quic/quic_conn.h"
#include "transport/quic/stream_conn.h"
#include "transport/quic/streams.h"

namespace tarsel::dns {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace quic = transport::quic;
using context::cancel::Context;
using context::cancel::ContextPtr;

namespace {

constexpr auto kDoQKeepAlive = std::chrono::seconds(20);
// The handshake, and the wait for stream credit from the server, are bounded like an exchange.
constexpr auto kDoQHandshakeTimeout = std::chrono::seconds(5);
constexpr auto kDoQStreamWait = std::chrono::seconds(5);
// Retries on a new connection after a kept one went stale.
constexpr int kDoQRetries = 2;

// Closes in the background on the connection's own executor.
void CloseDoQConnection(const std::shared_ptr<quic::QuicStreams>& s, uint64_t code) {
  if (!s) return;
  asio::co_spawn(s->ConnPtr()->get_executor(), s->Close(code, ""), asio::detached);
}

// A stream operation's error, marked for the retry test when the whole connection ended in a
// way a new connection cures.
conn::Task<Error> DoQStreamError(std::shared_ptr<quic::QuicStreams> s, Error err) {
  auto look = [](std::shared_ptr<quic::QuicStreams> s, Error err) -> conn::Task<Error> {
    if (s->Conn().Quic().Closed()) co_return quicEndedError(s->Conn());
    co_return err;
  };
  Error out = co_await s->OnExecutor(look(s, std::move(err)));
  co_return out;
}

// A new bidirectional stream, waiting for the server's stream credit until the caller gives up
// (looked at every 50 ms) or kDoQStreamWait has passed.
conn::Task<Result<std::shared_ptr<quic::StreamConn>>> OpenDoQStream(
    std::shared_ptr<quic::QuicStreams> c, ContextPtr ctx) {
  const auto end = conn::Clock::now() + kDoQStreamWait;
  for (;;) {
    auto opening = c->Open(true, std::min(end, conn::Clock::now() + std::chrono::milliseconds(50)));
    auto stream = co_await std::move(opening);
    if (stream || !Is(stream.error(), quic::ErrStreamLimit) || ctx->Err() ||
        conn::Clock::now() >= end)
      co_return stream;
  }
}

// Reads exactly p.size() bytes; a stream that ends first gives "unexpected EOF".
conn::Task<Error> DoQReadFull(quic::StreamConn& stream, std::span<uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    conn::IoResult r = co_await stream.Read(p.subspan(done));
    done += r.n;
    if (done == p.size()) break;
    if (r.err) {
      if (Is(r.err, conn::kEOF)) co_return Error::New("unexpected EOF");
      co_return r.err;
    }
  }
  co_return Error{};
}

}  // namespace

Result<Message> decodeDoQAnswer(std::span<const uint8_t> stream, const std::string& addr) {
  if (stream.size() < 2)
    return Errorf("reading response length from %s: %w", addr, Error::New("unexpected EOF"));
  const size_t length = static_cast<size_t>(stream[0]) << 8 | stream[1];
  if (length == 0) return Errorf("received empty response from %s", addr);
  if (stream.size() - 2 < length)
    return Errorf("reading response from %s: %w", addr, Error::New("unexpected EOF"));
  auto answer = component::dns::message::Unpack(stream.subspan(2, length));
  if (!answer) return Errorf("unpacking response from %s: %w", addr, answer.error());
  return answer;
}

dnsOverQUIC::dnsOverQUIC(std::string addr, std::shared_ptr<dnsDialer> dialer, bool skipCertVerify,
                         std::string nameCertVerify)
    : addr_(std::move(addr)),
      dialer_(std::move(dialer)),
      skipCertVerify_(skipCertVerify),
      nameCertVerify_(std::move(nameCertVerify)) {}

dnsOverQUIC::~dnsOverQUIC() {
  (void)Close();
}

void dnsOverQUIC::ResetConnection() {
  closeConnWithError(Error{});
}

Error dnsOverQUIC::Close() {
  closeConnWithError(Error{});
  return Error{};
}

void dnsOverQUIC::closeConnWithError(const Error& cause) {
  StreamsPtr old;
  {
    std::lock_guard lock(connMu_);
    old = std::move(conn_);
    conn_ = nullptr;
  }
  CloseDoQConnection(old, cause ? kDoQInternalError : kDoQNoError);
}

bool dnsOverQUIC::hasConnection() {
  std::lock_guard lock(connMu_);
  return conn_ != nullptr;
}

awaitable<Result<Message>> dnsOverQUIC::ExchangeContext(const Message& msg) {
  // RFC 9250 asks for id 0 on the wire; the caller gets its own id back.
  auto query = std::make_shared<Message>(msg);
  query->header.id = 0;
  auto [ctx, give_up] = Context::WithCancel(Context::Background());
  // The exchange runs on a task of its own: a caller who gives up is answered at once, and
  // the task, seeing its context end, cuts the stream short and drops the connection.
  auto waiting = AwaitOnOwnTask(shared_from_this(), exchange(query, ctx));
  std::optional<Result<Message>> answer = co_await std::move(waiting);
  give_up();
  if (!answer) co_return ErrCanceled;
  if (*answer) (*answer)->header.id = msg.header.id;
  co_return std::move(*answer);
}

conn::Task<Result<Message>> dnsOverQUIC::exchange(std::shared_ptr<const Message> query,
                                                  ContextPtr ctx) {
  auto self = shared_from_this();
  const bool had_connection = hasConnection();
  auto first = exchangeQUIC(query, ctx);
  Result<Message> answer = co_await std::move(first);
  // A connection kept from before may have gone stale meanwhile (the server dropped it): that
  // costs the query a new connection, not an error. A fresh connection's failure is final.
  for (int retry = 0; retry < kDoQRetries && !answer && had_connection &&
                      isQUICRetryError(answer.error()) && !ctx->Err();
       ++retry) {
    log::Debugln("re-creating the QUIC connection and retrying due to %v", answer.error().text());
    closeConnWithError(answer.error());
    auto again = exchangeQUIC(query, ctx);
    answer = co_await std::move(again);
  }
  if (!answer) closeConnWithError(answer.error());
  co_return answer;
}

conn::Task<Result<Message>> dnsOverQUIC::exchangeQUIC(std::shared_ptr<const Message> query,
                                                      ContextPtr ctx) {
  auto packed = component::dns::message::Pack(*query);
  if (!packed) co_return Errorf("failed to pack DNS message for DoQ: %w", packed.error());
  if (packed->size() > kDoQMaxMessage)
    co_return Errorf("DNS message is too large: %d > %d", packed->size(), kDoQMaxMessage);
  std::vector<uint8_t> wire;
  wire.reserve(2 + packed->size());
  wire.push_back(static_cast<uint8_t>(packed->size() >> 8));
  wire.push_back(static_cast<uint8_t>(packed->size()));
  wire.insert(wire.end(), packed->begin(), packed->end());

  auto getting = getConnection(ctx);
  Result<StreamsPtr> kept = co_await std::move(getting);
  if (!kept) co_return kept.error();
  auto opening = openStream(*kept, ctx);
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.error();
  auto [streams, stream] = std::move(*opened);

  // The caller's end cuts any pending read or write on the stream short at once.
  auto withdraw = ctx->AfterFunc([stream = stream] {
    (void)stream->SetReadDeadline(conn::Clock::now());
    (void)stream->SetWriteDeadline(conn::Clock::now());
  });
  struct Withdraw {
    std::function<bool()> f;
    StreamPtr stream;
    ~Withdraw() {
      f();
      (void)stream->Close();
    }
  } withdraw_on_exit{std::move(withdraw), stream};

  conn::IoResult w = co_await stream->Write(wire);
  if (w.err) {
    Error err = co_await DoQStreamError(streams, w.err);
    co_return Errorf("failed to write to a QUIC stream: %w", err);
  }
  (void)stream->CloseWrite();

  // The buffer holds the length and the largest answer it can announce.
  std::vector<uint8_t> buf(2 + kDoQMaxMessage);
  if (Error err = co_await DoQReadFull(*stream, std::span(buf).first(2))) {
    err = co_await DoQStreamError(streams, err);
    co_return Errorf("reading response length from %s: %w", addr_, err);
  }
  const size_t length = static_cast<size_t>(buf[0]) << 8 | buf[1];
  if (length > 0) {
    if (Error err = co_await DoQReadFull(*stream, std::span(buf).subspan(2, length))) {
      err = co_await DoQStreamError(streams, err);
      co_return Errorf("reading response from %s: %w", addr_, err);
    }
  }
  co_return decodeDoQAnswer(std::span(buf).first(2 + length), addr_);
}

conn::Task<Result<dnsOverQUIC::StreamsPtr>> dnsOverQUIC::getConnection(ContextPtr ctx,
                                                                       StreamsPtr unusable) {
  auto self = shared_from_this();
  auto usable = [this, &unusable]() -> StreamsPtr {
    std::lock_guard lock(connMu_);
    if (conn_ && conn_ != unusable) return conn_;
    if (conn_) {
      CloseDoQConnection(conn_, kDoQNoError);
      conn_ = nullptr;
    }
    return nullptr;
  };
  if (StreamsPtr c = usable()) co_return c;
  co_await opening_.Take();
  // Another query may have opened one while this one waited for its turn.
  if (StreamsPtr c = usable()) {
    opening_.Give();
    co_return c;
  }
  auto connecting = openConnection(ctx);
  Result<StreamsPtr> made = co_await std::move(connecting);
  if (made) {
    std::lock_guard lock(connMu_);
    conn_ = *made;
  }
  opening_.Give();
  co_return made;
}

conn::Task<Result<std::pair<dnsOverQUIC::StreamsPtr, dnsOverQUIC::StreamPtr>>>
dnsOverQUIC::openStream(StreamsPtr c, ContextPtr ctx) {
  auto opening = OpenDoQStream(c, ctx);
  auto stream = co_await std::move(opening);
  if (stream) co_return std::pair{c, *stream};
  // The kept connection is of no use any more: a new one, and the stream there is final.
  auto getting = getConnection(ctx, c);
  Result<StreamsPtr> fresh = co_await std::move(getting);
  if (!fresh) co_return fresh.error();
  auto again = OpenDoQStream(*fresh, ctx);
  stream = co_await std::move(again);
  if (!stream) co_return stream.error();
  co_return std::pair{*fresh, *stream};
}

conn::Task<Result<dnsOverQUIC::StreamsPtr>> dnsOverQUIC::openConnection(ContextPtr ctx) {
  // A "udp" dial sends nothing: it only resolves the server through the dialer's route.
  auto dialing = dialer_->DialContext(ctx, "udp", addr_);
  Result<conn::ConnPtr> udp = co_await std::move(dialing);
  if (!udp) co_return Errorf("failed to open a QUIC connection: %w", udp.error());
  conn::Addr remote = (*udp)->RemoteAddr();
  (void)(*udp)->Close();
  if (!remote.IsIP())
    co_return Errorf("failed to open a QUIC connection: %w", Error::New("no address for " + addr_));
  remote = conn::Addr::Udp(remote.IP(), remote.Port());

  auto [host, port] = SplitHostPort(addr_);
  if (host.empty() && port.empty()) co_return Errorf("missing port in address %s", addr_);
  auto settings = std::make_shared<component::ca::TLSConfig>();
  settings->ServerName = host;
  settings->InsecureSkipVerify = skipCertVerify_;
  settings->NextProtos = {"doq"};
  auto tls = UpstreamTLSConfig(settings, nameCertVerify_);
  if (!tls) co_return tls.error();

  // The connection lives on a strand of its own: the packet connection is made there, so the
  // QUIC loops and every stream operation share that executor.
  const conn::Executor strand = asio::make_strand(co_await asio::this_coro::executor);
  auto dial = [](std::shared_ptr<dnsDialer> dialer, conn::Addr remote,
                 component::ca::TLSConfigPtr tls, ContextPtr ctx,
                 std::string addr) -> conn::Task<std::optional<Result<StreamsPtr>>> {
    auto listening = dialer->ListenPacket(ctx, "udp", remote.String());
    Result<conn::PacketConnPtr> pc = co_await std::move(listening);
    if (!pc) co_return pc.error();
    quic::ConnectionConfig config;
    config.keep_alive = kDoQKeepAlive;
    // The QUIC connection owns the packet connection from here on, and closes it on failure.
    auto dialing =
        quic::QuicConn::Dial(*pc, remote, config, tls, conn::Clock::now() + kDoQHandshakeTimeout);
    Result<std::shared_ptr<quic::QuicConn>> q = co_await std::move(dialing);
    if (!q) co_return Errorf("opening quic connection to %s: %w", addr, q.error());
    co_return quic::QuicStreams::New(*q);
  };
  auto out =
      co_await asio::co_spawn(strand, dial(dialer_, remote, *tls, ctx, addr_), asio::use_awaitable);
  co_return std::move(*out);
}

std::shared_ptr<dnsOverQUIC> newDoQ(const std::string& addr,
                                    std::shared_ptr<component::resolver::Resolver> r,
                                    const std::map<std::string, std::string>& params,
                                    std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                    const std::string& proxy_name) {
  return std::make_shared<dnsOverQUIC>(
      addr, tunnel::NewDNSDialer(std::move(r), std::move(proxy_adapter), proxy_name),
      UpstreamParam(params, "skip-cert-verify") == "true",
      UpstreamParam(params, "name-cert-verify"));
}

}  // namespace tarsel::dns
