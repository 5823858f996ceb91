#include "transport/hysteria2/client.h"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/hysteria2/frame.h"
#include "transport/hysteria2/holding.h"
#include "transport/hysteria2/salamander.h"
#include "transport/hysteria2/udp_session.h"
#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/datagram_session.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::hysteria2 {

namespace asio = boost::asio;

// Authentication takes this long at most when no handshake limit is configured, so that a
// server that never answers cannot hold every flow waiting.
constexpr auto kDefaultAuthTimeout = std::chrono::seconds(10);

namespace {

uint64_t RandomUint64() {
  uint64_t r = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  return r;
}

}  // namespace

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  std::shared_ptr<quic::QuicStreams> streams;
  std::unique_ptr<quic::http3::Session> http3;
  bool udp = false;
  // On the QUIC connection's executor.
  std::map<uint32_t, std::shared_ptr<UdpSessionState>> sessions;
  uint32_t next_session = 0;

  // Moves the connection to another of the server's ports after each interval, until it ends.
  nc::Task<void> HopLoop(std::vector<uint16_t> ports, nc::Clock::duration min,
                         nc::Clock::duration max, nc::Addr server) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!streams->Err()) {
      const auto span = max > min ? static_cast<uint64_t>((max - min).count()) : 0;
      timer.expires_after(min + nc::Clock::duration(span ? RandomUint64() % (span + 1) : 0));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (streams->Err()) break;
      const uint16_t port = ports[RandomUint64() % ports.size()];
      streams->Conn().SetRemote(nc::Addr::Udp(server.IP(), port));
      ++hops;
    }
  }
  uint64_t hops = 0;

  nc::Task<void> ReceiveLoop() {
    auto self = shared_from_this();
    co_await quic::DeliverDatagrams(*streams, sessions, &ParseUdpMessage);
  }
};

Client::Client(ClientConfig config) : config_(std::move(config)) {}

Client::~Client() {
  Close("");
}

namespace {

std::string HeaderValue(const quic::http3::Message& m, std::string_view name) {
  for (const auto& [k, v] : m.headers)
    if (k == name) return v;
  return {};
}

}  // namespace

nc::Task<Result<std::shared_ptr<ClientConnection>>> Client::Connect() {
  const auto deadline =
      nc::Clock::now() +
      (config_.handshake_timeout.count() > 0
           ? std::chrono::duration_cast<nc::Clock::duration>(config_.handshake_timeout)
           : std::chrono::duration_cast<nc::Clock::duration>(kDefaultAuthTimeout));
  auto tls = std::make_shared<component::ca::TLSConfig>(*config_.tls);
  if (tls->NextProtos.empty()) tls->NextProtos = {"h3"};
  if (config_.prepare_tls) {
    auto prepared = co_await config_.prepare_tls(tls);
    if (!prepared) co_return prepared.error();
    tls = *prepared;
  }
  quic::ConnectionConfig qc = config_.quic;
  if (qc.max_datagram_frame_size == 0) qc.max_datagram_frame_size = 1500;
  if (qc.keep_alive.count() == 0) qc.keep_alive = std::chrono::seconds(10);
  // The salt in front of every packet must still fit the path.
  if (!config_.salamander.empty()) qc.max_packet_size -= Salamander::kSaltLength;
  PacketWrap wrap = [key = config_.salamander](nc::PacketConnPtr pc) -> nc::PacketConnPtr {
    if (key.empty()) return pc;
    return std::make_shared<SalamanderPacketConn>(std::move(pc), key);
  };

  std::shared_ptr<quic::QuicConn> conn;
  if (config_.dial_quic) {
    auto dialed = co_await config_.dial_quic(tls, qc, wrap, deadline);
    if (!dialed) co_return dialed.error();
    conn = *dialed;
  } else {
    auto dialed = co_await config_.dial();
    if (!dialed) co_return dialed.error();
    auto quic_conn =
        co_await quic::QuicConn::Dial(wrap(dialed->pc), dialed->server, qc, tls, deadline);
    if (!quic_conn) co_return quic_conn.error();
    conn = *quic_conn;
  }
  // Hops keep the IP the connection was made to.
  const nc::Addr server = conn->Remote();

  auto c = std::make_shared<ClientConnection>();
  auto session = quic::http3::Session::New(conn->Quic(), quic::http3::Session::Side::kClient);
  if (!session) {
    co_await conn->Close(0, "");
    co_return session.error();
  }
  c->http3 = std::move(*session);
  auto request = c->http3->SubmitRequest({
      {":method", "POST"},
      {":scheme", "https"},
      {":authority", "hysteria"},
      {":path", "/auth"},
      {"hysteria-auth", config_.password},
      {"hysteria-cc-rx", std::to_string(config_.receive_bps)},
      {"hysteria-padding", RandomPadding(256, 2048)},
  });
  if (!request) {
    co_await conn->Close(0, "");
    co_return request.error();
  }
  conn->Flush();
  for (;;) {
    auto& messages = c->http3->Messages();
    auto it = messages.find(*request);
    if (it != messages.end() && (it->second.complete || it->second.reset)) break;
    if (Error err = conn->Err()) co_return err;
    if (nc::Clock::now() >= deadline) {
      co_await conn->Close(0, "");
      co_return Error::New("hysteria2: authentication timeout");
    }
    co_await conn->WaitChange(deadline);
    if (Error err = c->http3->Pump()) {
      co_await conn->Close(0, "");
      co_return err;
    }
    conn->Flush();
  }
  const auto& answer = c->http3->Messages()[*request];
  const std::string status = HeaderValue(answer, ":status");
  if (status != std::to_string(kStatusAuthOk)) {
    co_await conn->Close(0, "");
    co_return Error::New("hysteria2: authentication failed, status " +
                         (status.empty() ? std::string("none") : status));
  }
  c->udp = HeaderValue(answer, "hysteria-udp") == "true";
  const std::string rx = HeaderValue(answer, "hysteria-cc-rx");
  uint64_t rate = 0;
  if (rx != "auto") {
    const uint64_t server_rx = std::strtoull(rx.c_str(), nullptr, 10);
    rate = config_.send_bps;
    if (server_rx > 0 && server_rx < rate) rate = server_rx;
  }
  if (rate > 0) {
    conn->Quic().SetCongestionController(
        std::make_unique<quic::BrutalSender>(quic::BrutalSender::Flavour::kVersion2, rate));
  } else {
    quic::SetCongestionController(conn->Quic(), "bbr", config_.cwnd, config_.bbr_profile);
  }
  c->streams = quic::QuicStreams::New(conn);
  asio::co_spawn(conn->get_executor(), Holding(c, c->ReceiveLoop()), asio::detached);
  if (!config_.hop_ports.empty() && server.IsIP()) {
    asio::co_spawn(conn->get_executor(),
                   Holding(c, c->HopLoop(config_.hop_ports, config_.hop_min_interval,
                                         config_.hop_max_interval, server)),
                   asio::detached);
  }
  co_return c;
}

nc::Task<Result<std::shared_ptr<ClientConnection>>> Client::Current() {
  auto self = shared_from_this();
  auto pick = [self]() -> nc::Task<std::optional<Result<std::shared_ptr<ClientConnection>>>> {
    using Out = std::optional<Result<std::shared_ptr<ClientConnection>>>;
    co_await self->dialing_.Lock();
    std::shared_ptr<ClientConnection> current;
    {
      std::lock_guard lock(self->mu_);
      current = self->current_;
    }
    if (current && !current->streams->Err()) {
      self->dialing_.Unlock();
      co_return Out(current);
    }
    auto made = co_await self->Connect();
    if (made) {
      std::lock_guard lock(self->mu_);
      self->current_ = *made;
    }
    self->dialing_.Unlock();
    co_return Out(std::move(made));
  };
  auto picking = pick();
  auto out = co_await strand_.Run(std::move(picking));
  co_return std::move(*out);
}

nc::Task<Result<nc::ConnPtr>> Client::DialTcp(std::string address) {
  auto self = shared_from_this();
  auto c = co_await Current();
  if (!c) co_return c.error();
  auto stream = co_await (*c)->streams->Open(true);
  if (!stream) co_return stream.error();
  const auto request = EncodeTcpRequest(address, RandomPadding(64, 512));
  nc::IoResult w = co_await (*stream)->Write(request);
  if (w.err) {
    (*stream)->Close();
    co_return w.err;
  }
  if (Error err = co_await ReadTcpResponse(**stream)) {
    (*stream)->Close();
    co_return err;
  }
  co_return nc::ConnPtr(*stream);
}

nc::Task<Result<nc::PacketConnPtr>> Client::ListenUdp() {
  auto self = shared_from_this();
  const nc::Executor user = co_await asio::this_coro::executor;
  auto c = co_await Current();
  if (!c) co_return c.error();
  auto conn = *c;
  if (!conn->udp) co_return Error::New("hysteria2: UDP not enabled by the server");
  auto add =
      [](std::shared_ptr<ClientConnection> conn) -> nc::Task<std::shared_ptr<UdpSessionState>> {
    auto s = std::make_shared<UdpSessionState>();
    s->id = ++conn->next_session;
    conn->sessions[s->id] = s;
    co_return s;
  }(conn);
  auto state = co_await conn->streams->OnExecutor(std::move(add));
  std::weak_ptr<ClientConnection> weak = conn;
  auto forget = [weak](uint32_t id) {
    if (auto c = weak.lock()) c->sessions.erase(id);
  };
  co_return nc::PacketConnPtr(std::make_shared<UdpSessionConn>(
      conn->streams, std::move(state), config_.udp_mtu, user, std::move(forget)));
}

Error Client::Close(std::string reason) {
  std::shared_ptr<ClientConnection> current;
  {
    std::lock_guard lock(mu_);
    current.swap(current_);
  }
  if (current)
    asio::co_spawn(current->streams->Conn().get_executor(),
                   Holding(current->streams, current->streams->Close(0, std::move(reason))),
                   asio::detached);
  return {};
}

}  // namespace tarsel::transport::hysteria2
