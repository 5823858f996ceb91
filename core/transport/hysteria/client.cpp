#include "transport/hysteria/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "common/net/conn/layer_conn.h"
#include "transport/hysteria/hop_conn.h"
#include "transport/hysteria/protocol.h"
#include "transport/hysteria/udp_session.h"
#include "transport/hysteria/wechat_video.h"
#include "transport/hysteria/xplus.h"
#include "transport/quic/datagram_session.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::hysteria {

namespace asio = boost::asio;

// Connecting, the control stream and the hello exchange take this long at most.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

Error CheckCarrier(const std::string& protocol) {
  if (protocol.empty() || protocol == "udp" || protocol == "wechat-video") return {};
  if (protocol == "faketcp") return Error::New("faketcp is not supported on this platform");
  return Error::New("unsupported protocol: " + protocol);
}

Result<Carrier> MakeCarrier(const std::string& protocol, nc::PacketConnPtr pc,
                            const std::string& obfs) {
  if (Error err = CheckCarrier(protocol)) return err;
  if (protocol == "wechat-video")
    return Carrier{std::make_shared<WeChatVideoPacketConn>(std::move(pc), obfs),
                   WeChatVideoPacketConn::kHeaderLength + (obfs.empty() ? 0 : XPlus::kSaltLength)};
  if (obfs.empty()) return Carrier{std::move(pc), 0};
  return Carrier{std::make_shared<XPlusPacketConn>(std::move(pc), obfs), XPlus::kSaltLength};
}

namespace {

template <class T>
nc::Task<void> HyHolding(std::shared_ptr<T> owner, nc::Task<void> task) {
  co_await std::move(task);
  owner.reset();
}

// A failed write closes the stream.
nc::Task<Error> SendRequest(nc::Conn& stream, const ClientRequest& request) {
  const auto request_bytes = EncodeClientRequest(request);
  nc::IoResult w = co_await stream.Write(request_bytes);
  if (w.err) stream.Close();
  co_return w.err;
}

// The server's response when it accepts the request; a failure or a refusal closes the stream.
nc::Task<Result<ServerResponse>> ReadAcceptance(nc::Conn& stream) {
  auto response = co_await ReadServerResponse(stream);
  if (!response) {
    stream.Close();
    co_return response.error();
  }
  if (!response->ok) {
    stream.Close();
    co_return Error::New("connection rejected: " + response->message);
  }
  co_return std::move(*response);
}

// A stream returned before the server answered its request: the answer is read before the
// first bytes, and a refusal fails that read.
class FastOpenConn final : public nc::LayerConn {
 public:
  explicit FastOpenConn(std::shared_ptr<quic::StreamConn> s) : LayerConn(std::move(s)) {}
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (!established_) {
      Result<ServerResponse> response = co_await ReadAcceptance(*inner_);
      if (!response) co_return nc::IoResult{0, response.error()};
      established_ = true;
    }
    co_return co_await inner_->Read(p);
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

 private:
  bool established_ = false;
};

}  // namespace

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  std::shared_ptr<quic::QuicStreams> streams;
  // Open for the connection's life, never read again.
  std::shared_ptr<quic::StreamConn> control;
  // On the QUIC connection's executor.
  std::map<uint32_t, std::shared_ptr<UdpSessionState>> sessions;
  Defragger defragger;

  nc::Task<void> ReceiveLoop() {
    // Fragments are joined first: sessions get whole messages.
    auto whole = [this](std::span<const uint8_t> d) -> std::optional<UdpMessage> {
      auto m = UnpackUdpMessage(d);
      if (!m) return std::nullopt;
      return defragger.Feed(std::move(*m));
    };
    co_await quic::DeliverDatagrams(*streams, sessions, whole);
  }
};

Client::Client(ClientConfig config) : config_(std::move(config)) {}

Client::~Client() {
  Close();
}

nc::Task<Result<std::shared_ptr<ClientConnection>>> Client::Connect() {
  if (Error err = CheckCarrier(config_.protocol)) co_return err;
  const auto deadline = nc::Clock::now() + kConnectTimeout;
  auto tls = std::make_shared<component::ca::TLSConfig>(*config_.tls);
  if (tls->NextProtos.empty()) tls->NextProtos = {"hysteria"};
  if (config_.prepare_tls) {
    auto prepared = co_await config_.prepare_tls(tls);
    if (!prepared) co_return prepared.error();
    tls = *prepared;
  }
  const bool hopping = !config_.ports.empty() && config_.protocol != "wechat-video";
  std::vector<uint16_t> hop_ports;
  if (hopping) {
    auto parsed = ParsePorts(config_.ports);
    if (!parsed) co_return parsed.error();
    hop_ports = std::move(*parsed);
  }
  auto dialed = co_await config_.dial();
  if (!dialed) co_return dialed.error();
  nc::PacketConnPtr pc = dialed->pc;
  if (hopping) {
    if (!dialed->server.IsIP()) {
      pc->Close();
      co_return Error::New("hysteria: port hopping needs the server's IP address");
    }
    auto open = [dial = config_.dial]() -> nc::Task<Result<nc::PacketConnPtr>> {
      auto d = co_await dial();
      if (!d) co_return d.error();
      co_return d->pc;
    };
    pc = HopPacketConn::New(std::move(pc), std::move(open), dialed->server, std::move(hop_ports),
                            config_.hop_interval);
  }
  auto carrier = MakeCarrier(config_.protocol, pc, config_.obfs);
  if (!carrier) {
    pc->Close();
    co_return carrier.error();
  }
  quic::ConnectionConfig qc = config_.quic;
  if (qc.max_datagram_frame_size == 0) qc.max_datagram_frame_size = 1500;
  if (qc.keep_alive.count() == 0) qc.keep_alive = std::chrono::seconds(10);
  // What the carrier puts in front must still fit the path.
  qc.max_packet_size -= carrier->overhead;

  auto quic_conn = co_await quic::QuicConn::Dial(carrier->pc, dialed->server, qc, tls, deadline);
  if (!quic_conn) co_return quic_conn.error();
  auto conn = *quic_conn;
  auto c = std::make_shared<ClientConnection>();
  c->streams = quic::QuicStreams::New(conn);

  auto protocol_error = [&](Error err) -> nc::Task<Result<std::shared_ptr<ClientConnection>>> {
    co_await c->streams->Close(1, "protocol error");
    co_return err;
  };
  auto control = co_await c->streams->Open(true, deadline);
  if (!control) co_return co_await protocol_error(control.error());
  c->control = *control;
  c->control->SetReadDeadline(deadline);
  // Frames are made before the co_await: GCC destroys a braced temporary in one twice.
  const ClientHello mine{config_.send_bps, config_.receive_bps, config_.auth};
  const auto hello_bytes = EncodeClientHello(mine);
  nc::IoResult w = co_await c->control->Write(hello_bytes);
  if (w.err) co_return co_await protocol_error(w.err);
  auto hello = co_await ReadServerHello(*c->control);
  if (!hello) co_return co_await protocol_error(hello.error());
  c->control->SetReadDeadline(nc::kNoDeadline);
  if (!hello->ok) {
    co_await c->streams->Close(2, "auth error");
    co_return Error::New("auth error: " + hello->message);
  }
  // A server that grants no rate keeps the default controller: a fixed rate of 0 would stall.
  if (config_.congestion && hello->receive_bps > 0)
    conn->Quic().SetCongestionController(config_.congestion(hello->receive_bps));
  asio::co_spawn(conn->get_executor(), HyHolding(c, c->ReceiveLoop()), asio::detached);
  co_return c;
}

nc::Task<Result<std::shared_ptr<ClientConnection>>> Client::Current(
    std::shared_ptr<ClientConnection> replace) {
  auto self = shared_from_this();
  auto pick = [self,
               replace]() -> nc::Task<std::optional<Result<std::shared_ptr<ClientConnection>>>> {
    using Out = std::optional<Result<std::shared_ptr<ClientConnection>>>;
    co_await self->dialing_.Lock();
    std::shared_ptr<ClientConnection> current;
    {
      std::lock_guard lock(self->mu_);
      if (self->closed_) {
        self->dialing_.Unlock();
        co_return Out(Error::New("closed"));
      }
      current = self->current_;
    }
    if (current && current != replace && !current->streams->Err()) {
      self->dialing_.Unlock();
      co_return Out(current);
    }
    auto made = co_await self->Connect();
    if (made) {
      std::lock_guard lock(self->mu_);
      self->current_ = *made;
    }
    // The replaced connection is closed: its streams and sessions end with it.
    if (made && current) co_await current->streams->Close(0, "");
    self->dialing_.Unlock();
    co_return Out(std::move(made));
  };
  auto picking = pick();
  auto out = co_await strand_.Run(std::move(picking));
  co_return std::move(*out);
}

nc::Task<Result<Client::Opened>> Client::OpenStream() {
  auto c = co_await Current(nullptr);
  if (!c) co_return c.error();
  auto stream = co_await (*c)->streams->Open(true, nc::Clock::now());
  if (stream) co_return Opened{*c, *stream};
  // Out of stream credit for now: the caller may try again.
  if (Is(stream.error(), quic::ErrStreamLimit)) co_return stream.error();
  auto fresh = co_await Current(*c);
  if (!fresh) co_return fresh.error();
  stream = co_await (*fresh)->streams->Open(true, nc::Clock::now());
  if (!stream) co_return stream.error();
  co_return Opened{*fresh, *stream};
}

nc::Task<Result<nc::ConnPtr>> Client::DialTcp(std::string host, uint16_t port) {
  auto self = shared_from_this();
  auto opened = co_await OpenStream();
  if (!opened) co_return opened.error();
  auto stream = opened->stream;
  const ClientRequest request{false, host, port};
  if (Error err = co_await SendRequest(*stream, request)) co_return err;
  if (config_.fast_open) co_return nc::ConnPtr(std::make_shared<FastOpenConn>(stream));
  Result<ServerResponse> response = co_await ReadAcceptance(*stream);
  if (!response) co_return response.error();
  co_return nc::ConnPtr(stream);
}

nc::Task<Result<nc::PacketConnPtr>> Client::DialUdp() {
  auto self = shared_from_this();
  const nc::Executor user = co_await asio::this_coro::executor;
  auto opened = co_await OpenStream();
  if (!opened) co_return opened.error();
  auto stream = opened->stream;
  auto conn = opened->conn;
  const ClientRequest request{true, "", 0};
  if (Error err = co_await SendRequest(*stream, request)) co_return err;
  Result<ServerResponse> response = co_await ReadAcceptance(*stream);
  if (!response) co_return response.error();
  auto add = [](std::shared_ptr<ClientConnection> conn,
                uint32_t id) -> nc::Task<std::shared_ptr<UdpSessionState>> {
    auto s = std::make_shared<UdpSessionState>();
    s->id = id;
    conn->sessions[id] = s;
    co_return s;
  }(conn, response->udp_session_id);
  auto state = co_await conn->streams->OnExecutor(std::move(add));
  // Forgets the session in the table of the connection it was opened on, if still there.
  std::weak_ptr<ClientConnection> weak = conn;
  auto forget = [weak, state](uint32_t id) {
    auto c = weak.lock();
    if (!c) return;
    auto it = c->sessions.find(id);
    if (it != c->sessions.end() && it->second == state) c->sessions.erase(it);
  };
  auto session =
      std::make_shared<UdpSessionConn>(conn->streams, stream, state, user, std::move(forget));
  asio::co_spawn(user, session->Hold(), asio::detached);
  co_return nc::PacketConnPtr(session);
}

Error Client::Close() {
  std::shared_ptr<ClientConnection> current;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    current.swap(current_);
  }
  if (current)
    asio::co_spawn(current->streams->Conn().get_executor(),
                   HyHolding(current->streams, current->streams->Close(0, "")), asio::detached);
  return {};
}

}  // namespace tarsel::transport::hysteria
