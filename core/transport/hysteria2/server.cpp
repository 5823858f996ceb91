#include "transport/hysteria2/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/hysteria2/frame.h"
#include "transport/hysteria2/holding.h"
#include "transport/hysteria2/salamander.h"
#include "transport/hysteria2/udp_session.h"
#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::hysteria2 {

namespace asio = boost::asio;

namespace {

// RESET_STREAM code for a TCP request before authentication (HTTP/3's "request rejected").
constexpr uint64_t kRequestRejected = 0x10b;
// HTTP/3's "excessive load", for a request stream that carries too much.
constexpr uint64_t kExcessiveLoad = 0x107;
constexpr size_t kMaxRequestBytes = 64 << 10;

// One client connection; everything runs on the QUIC connection's executor.
class ServedConnection : public std::enable_shared_from_this<ServedConnection> {
 public:
  ServedConnection(std::shared_ptr<const ServerConfig> config, std::shared_ptr<quic::QuicConn> conn)
      : config_(std::move(config)), conn_(std::move(conn)) {}

  nc::Task<void> Run() {
    auto self = shared_from_this();
    auto session = quic::http3::Session::New(conn_->Quic(), quic::http3::Session::Side::kServer);
    if (!session) {
      co_await conn_->Close(0x101, "");
      co_return;
    }
    http3_ = std::move(*session);
    conn_->Flush();
    streams_ = quic::QuicStreams::New(conn_);
    auto ex = conn_->get_executor();
    asio::co_spawn(ex, Holding(self, AcceptUni()), asio::detached);
    asio::co_spawn(ex, Holding(self, ReceiveDatagrams()), asio::detached);
    for (;;) {
      auto s = co_await streams_->Accept(true);
      if (!s) break;
      asio::co_spawn(ex, Holding(self, HandleBidi(*s)), asio::detached);
    }
  }

 private:
  nc::Task<void> AcceptUni() {
    auto self = shared_from_this();
    for (;;) {
      auto s = co_await streams_->Accept(false);
      if (!s) break;
      asio::co_spawn(conn_->get_executor(), Holding(self, FeedHttp3(*s, {})), asio::detached);
    }
  }

  // Everything the stream carries goes to HTTP/3, after the bytes already read from it.
  nc::Task<void> FeedHttp3(std::shared_ptr<quic::StreamConn> s, std::vector<uint8_t> first) {
    auto self = shared_from_this();
    if (!first.empty() && !Feed(s->Id(), first, false)) co_return;
    std::vector<uint8_t> buf(16384);
    // Request bodies are kept whole until the request ends and nobody here needs one: a
    // request stream that carries more than this is reset instead of growing memory.
    const bool request = !quic::IsUnidirectional(s->Id());
    size_t fed = first.size();
    for (;;) {
      nc::IoResult r = co_await s->Read(buf);
      fed += r.n;
      if (request && fed > kMaxRequestBytes) {
        // The writing half was left to HTTP/3, so it is reset on the connection itself.
        conn_->Quic().StreamReset(s->Id(), kExcessiveLoad);
        s->Reset(kExcessiveLoad);
        co_return;
      }
      const bool fin = r.err && Is(r.err, nc::kEOF);
      if (r.n > 0 || fin) {
        if (!Feed(s->Id(), std::span<const uint8_t>(buf.data(), r.n), fin)) co_return;
      }
      if (r.err) break;
    }
  }

  bool Feed(uint64_t id, std::span<const uint8_t> data, bool fin) {
    if (Error err = http3_->Feed(id, data, fin)) {
      asio::co_spawn(conn_->get_executor(), conn_->Close(0x101, "http3 error"), asio::detached);
      return false;
    }
    for (uint64_t request : http3_->TakeNewRequests())
      asio::co_spawn(conn_->get_executor(), Holding(shared_from_this(), Answer(request)),
                     asio::detached);
    conn_->Flush();
    return true;
  }

  static std::string Header(const quic::http3::Message& m, std::string_view name) {
    for (const auto& [k, v] : m.headers)
      if (k == name) return v;
    return {};
  }

  nc::Task<void> Answer(uint64_t id) {
    auto self = shared_from_this();
    auto& messages = http3_->Messages();
    auto it = messages.find(id);
    if (it == messages.end()) co_return;
    const quic::http3::Message m = std::move(it->second);
    messages.erase(it);
    HttpRequest req;
    for (const auto& [k, v] : m.headers) {
      if (k == ":method")
        req.method = v;
      else if (k == ":authority")
        req.authority = v;
      else if (k == ":path")
        req.path = v;
      else if (k.empty() || k[0] != ':')
        req.headers.emplace_back(k, v);
    }
    if (req.method == "POST" && req.authority == "hysteria" && req.path == "/auth") {
      auto user = config_->users.find(Header(m, "hysteria-auth"));
      if (user != config_->users.end()) {
        Authenticated(user->second, Header(m, "hysteria-cc-rx"));
        const std::string rx =
            config_->ignore_client_bandwidth ? "auto" : std::to_string(config_->receive_bps);
        (void)http3_->SubmitResponse(id,
                                     {{":status", std::to_string(kStatusAuthOk)},
                                      {"hysteria-udp", config_->udp ? "true" : "false"},
                                      {"hysteria-cc-rx", rx},
                                      {"hysteria-padding", RandomPadding(256, 2048)}},
                                     "");
        conn_->Flush();
        co_return;
      }
    }
    HttpAnswer answer;
    if (config_->masquerade) {
      // Named: g++ 12 may destroy temporaries inside a co_await expression twice.
      auto pending = config_->masquerade(std::move(req));
      answer = co_await std::move(pending);
    }
    std::vector<std::pair<std::string, std::string>> headers{
        {":status", std::to_string(answer.status)}};
    for (auto& h : answer.headers)
      headers.push_back(std::move(h));
    if (conn_->Err()) co_return;
    (void)http3_->SubmitResponse(id, headers, std::move(answer.body));
    conn_->Flush();
  }

  void Authenticated(const std::string& user, const std::string& client_rx) {
    if (user_) return;
    user_ = user;
    uint64_t rate = 0;
    if (!config_->ignore_client_bandwidth) {
      rate = std::strtoull(client_rx.c_str(), nullptr, 10);
      if (rate == 0 || (config_->send_bps > 0 && rate > config_->send_bps))
        rate = config_->send_bps;
    }
    if (rate > 0)
      conn_->Quic().SetCongestionController(
          std::make_unique<quic::BrutalSender>(quic::BrutalSender::Flavour::kVersion2, rate));
    else
      quic::SetCongestionController(conn_->Quic(), "bbr", config_->cwnd, config_->bbr_profile);
  }

  nc::Task<void> HandleBidi(std::shared_ptr<quic::StreamConn> s) {
    auto self = shared_from_this();
    // The first varint tells a TCP request from an HTTP/3 frame; keep its bytes for HTTP/3.
    std::vector<uint8_t> first(1);
    nc::IoResult r = co_await s->Read(first);
    if (r.err) co_return;
    const size_t length = size_t{1} << (first[0] >> 6);
    first.resize(length);
    for (size_t got = 1; got < length;) {
      nc::IoResult more = co_await s->Read(std::span<uint8_t>(first).subspan(got));
      got += more.n;
      if (more.err && got < length) co_return;
    }
    uint64_t type = first[0] & 0x3f;
    for (size_t i = 1; i < length; ++i)
      type = (type << 8) | first[i];
    if (type != kTcpRequestId) {
      s->LeaveWriteOpen();
      co_await FeedHttp3(s, std::move(first));
      co_return;
    }
    if (!user_) {
      s->Reset(kRequestRejected);
      co_return;
    }
    auto address = co_await ReadTcpRequestAddress(*s);
    if (!address) {
      s->Close();
      co_return;
    }
    const auto ok = EncodeTcpResponse(true, "", RandomPadding(64, 512));
    nc::IoResult w = co_await s->Write(ok);
    if (w.err) {
      s->Close();
      co_return;
    }
    if (config_->on_tcp) config_->on_tcp(s, std::move(*address), *user_);
  }

  nc::Task<void> ReceiveDatagrams() {
    auto self = shared_from_this();
    for (;;) {
      auto d = co_await streams_->ReceiveDatagram();
      if (!d) break;
      if (!user_ || !config_->udp) continue;
      auto m = ParseUdpMessage(*d);
      if (!m) continue;
      auto it = sessions_.find(m->session_id);
      if (it == sessions_.end()) {
        auto state = std::make_shared<UdpSessionState>();
        state->id = m->session_id;
        it = sessions_.emplace(m->session_id, state).first;
        std::weak_ptr<ServedConnection> weak = self;
        auto forget = [weak](uint32_t id) {
          if (auto c = weak.lock()) c->sessions_.erase(id);
        };
        auto pc = std::make_shared<UdpSessionConn>(streams_, state, config_->udp_mtu,
                                                   conn_->get_executor(), std::move(forget));
        if (config_->on_udp) config_->on_udp(pc, conn_->Remote(), *user_);
      }
      it->second->Deliver(std::move(*m));
    }
    // The connection ended: waiting readers fail with its error.
    for (auto& [id, s] : sessions_)
      s->readable.Wake();
  }

  std::shared_ptr<const ServerConfig> config_;
  std::shared_ptr<quic::QuicConn> conn_;
  std::shared_ptr<quic::QuicStreams> streams_;
  std::unique_ptr<quic::http3::Session> http3_;
  std::optional<std::string> user_;
  std::map<uint32_t, std::shared_ptr<UdpSessionState>> sessions_;
};

}  // namespace

std::shared_ptr<Server> Server::Listen(std::vector<nc::PacketConnPtr> pcs, ServerConfig config) {
  std::shared_ptr<Server> s(new Server(std::move(config)));
  if (!s->config_->salamander.empty()) {
    for (auto& pc : pcs)
      pc = std::make_shared<SalamanderPacketConn>(std::move(pc), s->config_->salamander);
  }
  quic::ConnectionConfig qc = s->config_->quic;
  if (qc.max_datagram_frame_size == 0) qc.max_datagram_frame_size = 1500;
  if (!s->config_->salamander.empty()) qc.max_packet_size -= Salamander::kSaltLength;
  quic::Connection::ServerTls tls = s->config_->tls;
  if (tls.alpn.empty()) tls.alpn = {"h3"};
  auto ex = pcs.front()->get_executor();
  s->ex_ = ex;
  s->quic_ = quic::Server::Listen(std::move(pcs), qc, std::move(tls));
  asio::co_spawn(ex, Holding(s, s->AcceptLoop()), asio::detached);
  return s;
}

nc::Task<void> Server::AcceptLoop() {
  auto self = shared_from_this();
  for (;;) {
    auto conn = co_await quic_->Accept();
    if (!conn) break;
    auto served = std::make_shared<ServedConnection>(config_, *conn);
    asio::co_spawn((*conn)->get_executor(), Holding(served, served->Run()), asio::detached);
  }
}

nc::Task<void> Server::Close() {
  auto self = shared_from_this();
  co_await quic_->Close();
}

}  // namespace tarsel::transport::hysteria2
