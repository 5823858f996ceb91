/*
 * Carries IP packets as HTTP datagrams tied to one extended CONNECT request on a QUIC connection.
 * Set-up starts an HTTP/3 session, waits for the peer's settings, sends the request, announces the
 * routes and returns a connection only for status 200. From then on a background task reads the
 * capsules on the request stream, while packets go past it as datagrams. Both share the closed
 * flag and the session, so a bad capsule ends the packet calls as well. A failed set-up closes the
 * connection, after checking whether the peer refused the login.
 */
#include "transport/masque/tunnel_h3.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/give_up_at.h"
#include "log/log.h"
#include "transport/masque/capsule.h"
#include "transport/masque/ip_packet.h"
#include "transport/masque/tunnel_url.h"
#include "transport/quic/http3/live_session.h"

namespace tarsel::transport::masque {

namespace {

namespace asio = boost::asio;
using quic::http3::Headers;
using quic::http3::LiveSession;
using quic::http3::Session;

// A QUIC CONNECTION_CLOSE for a TLS alert carries 0x100 plus the alert.
constexpr uint64_t kCryptoErrorBase = 0x100;

// Only a transport-level close by the peer counts. Access denied is alert 49, so its code is 0x100
// + 49 = 0x131; an application close with that same number belongs to another code space and is no
// refusal.
bool RefusedLogin(quic::QuicConn& quic) {
  const auto& info = quic.Quic().Closed();
  return info && info->by_peer && !info->application &&
         info->code == kCryptoErrorBase + kAccessDeniedAlert;
}

std::string StatusOf(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == ":status") return value;
  return "";
}

class H3IpConn : public IpConn, public std::enable_shared_from_this<H3IpConn> {
 public:
  H3IpConn(std::shared_ptr<LiveSession> live, uint64_t stream)
      : live_(std::move(live)), stream_(stream) {}

  nc::Task<Result<std::vector<uint8_t>>> ReadPacket() override {
    auto self = shared_from_this();
    for (;;) {
      if (closed_) co_return nc::kClosed;
      auto packet = co_await live_->ReceiveDatagram(stream_);
      // Close() may have run during the wait. The caller then gets a plain kClosed instead of the
      // error that the cancelled stream gives.
      if (closed_) co_return nc::kClosed;
      // The request stream or the connection has ended: nothing more will come, and the
      // tunnel must end rather than try again.
      if (!packet) co_return Errorf("%v: %w", packet.error(), nc::kClosed);
      if (Error bad = CheckIncomingPacket(*packet)) {
        log::Debugln("[MASQUE] dropping proxied packet: %s", bad.text());
        continue;
      }
      co_return std::move(*packet);
    }
  }

  // Takes only datagrams that have already come. It stops quietly when the session has ended and
  // leaves it to ReadPacket to report that.
  std::optional<std::vector<uint8_t>> TakeArrivedPacket() override {
    while (!closed_ && !live_->Ended()) {
      auto packet = live_->H3().TakeDatagram(stream_);
      if (!packet) break;
      if (Error bad = CheckIncomingPacket(*packet)) {
        log::Debugln("[MASQUE] dropping proxied packet: %s", bad.text());
        continue;
      }
      return packet;
    }
    return std::nullopt;
  }

  nc::Task<Error> WritePacket(std::span<uint8_t> packet) override {
    const std::span<uint8_t> one[] = {packet};
    co_return co_await WritePackets(one);
  }

  // Every packet is queued before one flush: the connection sends them in one batch.
  nc::Task<Error> WritePackets(std::span<const std::span<uint8_t>> packets) override {
    if (closed_) co_return nc::kClosed;
    // The session ended: the tunnel must end.
    if (Error ended = live_->Ended()) co_return Errorf("%v: %w", ended, nc::kClosed);
    Error err;
    for (std::span<uint8_t> packet : packets) {
      if (Error bad = PrepareOutgoingPacket(packet)) {
        log::Debugln("[MASQUE] dropping proxied packet (%d bytes) that can't be proxied: %s",
                     packet.size(), bad.text());
        continue;
      }
      // One packet too large for the path takes nothing from the others.
      Error sent = live_->H3().SendDatagram(stream_, packet);
      // Only the first send error is kept and the loop goes on: if the second of three packets is
      // too large, the first and third are still queued and the second's error is returned.
      if (sent && !err) err = sent;
    }
    live_->Quic().Flush();
    // A connection past its working life takes no more packets: the tunnel must end.
    if (err && live_->Quic().Quic().GetState() != quic::Connection::State::kEstablished)
      co_return Errorf("%v: %w", err, nc::kClosed);
    // On an established connection the error does not wrap kClosed, which tells the caller that a
    // packet was lost but the tunnel goes on.
    co_return err;
  }

  nc::Task<void> Close() override {
    auto self = shared_from_this();
    if (closed_) co_return;
    // Set before Cancel(), so that the reads it wakes see the flag. A second call returns at once,
    // possibly before the first has finished closing the session.
    closed_ = true;
    live_->Cancel(stream_);
    co_await live_->Close();
  }

  // Reads the capsules the server sends on the stream until it ends; one too long ends the
  // tunnel.
  nc::Task<void> ReadCapsules() {
    auto self = shared_from_this();
    CapsuleReader reader;
    std::vector<uint8_t> chunk(16 * 1024);
    while (!closed_) {
      auto r = co_await live_->Read(stream_, chunk);
      reader.Feed(std::span<const uint8_t>(chunk).first(r.n));
      // One read can complete several capsules. All are taken out and dropped, so that at most an
      // unfinished one stays in the reader.
      for (;;) {
        auto capsule = reader.Next();
        if (!capsule) {
          log::Debugln("[MASQUE] %s", capsule.error().text());
          co_await Close();
          co_return;
        }
        if (!*capsule) break;
      }
      if (r.err) co_return;
    }
  }

 private:
  std::shared_ptr<LiveSession> live_;
  uint64_t stream_;
  bool closed_ = false;
};

// The request and its answer; the caller turns an error into the one it reports.
nc::Task<Result<std::shared_ptr<IpConn>>> Dial(std::shared_ptr<LiveSession> live,
                                               const std::string& uri_template,
                                               nc::Deadline deadline) {
  auto url = ParseTunnelTemplate(uri_template);
  if (!url) co_return url.error();
  // The settings have to come before the request: packets travel as datagrams, so unless the
  // server has announced H3_DATAGRAM as 1 the tunnel could carry none.
  auto settings = co_await live->PeerSettings(deadline);
  if (!settings) co_return settings.error();
  auto h3_datagram = settings->find(Session::kSettingsH3Datagram);
  if (h3_datagram == settings->end() || h3_datagram->second != 1)
    co_return Error::New("connect-ip: server didn't enable datagrams");
  const Headers request = {{":method", "CONNECT"},   {":protocol", "cf-connect-ip"},
                           {":scheme", url->scheme}, {":authority", url->authority},
                           {":path", url->path},     {"capsule-protocol", "?1"}};
  auto stream = live->Request(request, true);
  if (!stream) co_return Errorf("connect-ip: failed to open request stream: %w", stream.error());
  nc::GiveUpAt give_up(live->Quic().get_executor(), deadline,
                       [live, id = *stream] { live->Cancel(id); });
  auto head = co_await live->Head(*stream);
  give_up.Done();
  if (!head) co_return Errorf("connect-ip: failed to read response: %w", head.error());
  const std::string status = StatusOf(*head);
  // Lets any three-character status starting with 2 pass. A 204 thus has the route capsule written
  // before the later check refuses it, and ends as "failed to dial connect-ip: 204".
  if (status.size() != 3 || status[0] != '2') {
    live->Cancel(*stream);
    co_return Errorf("connect-ip: server responded with %s", status);
  }
  std::vector<uint8_t> routes;
  AppendCapsule(routes, kRouteAdvertisementCapsule, RouteEverything());
  auto w = co_await live->Write(*stream, routes);
  if (w.err) {
    live->Cancel(*stream);
    co_return w.err;
  }
  if (status != "200") {
    live->Cancel(*stream);
    co_return Error::New(status);  // reported as the other failures are
  }
  auto conn = std::make_shared<H3IpConn>(live, *stream);
  // The running task holds its own reference to the connection until its read ends; Close() brings
  // that about by cancelling the stream.
  asio::co_spawn(live->Quic().get_executor(), conn->ReadCapsules(), asio::detached);
  co_return std::shared_ptr<IpConn>(conn);
}

}  // namespace

// Both tunnel forms return this error unwrapped, so a caller can compare with ==.
const Error ErrLoginFailed = Error::New(
    "login failed! Please double-check if your tls key and cert is enrolled in the Cloudflare "
    "Access service");

quic::ConnectionConfig TunnelQuicConfig() {
  quic::ConnectionConfig config;
  config.connection_id_length = 20;
  config.max_packet_size = 1242;
  config.keep_alive = std::chrono::seconds(30);
  config.max_datagram_frame_size = 65535;
  return config;
}

nc::Task<Result<std::shared_ptr<IpConn>>> ConnectTunnel(std::shared_ptr<quic::QuicConn> quic,
                                                        std::string uri_template,
                                                        nc::Deadline deadline) {
  Session::Options options;
  options.datagrams = true;
  options.extra_settings = {{kConnectIpSetting, 1}};
  auto live = LiveSession::Start(quic, Session::Side::kClient, options);
  if (!live) {
    // No session owns the connection yet, so it is closed directly; later failures close it
    // through the session.
    co_await quic->Close(0, "");
    co_return Errorf("failed to dial connect-ip: %v", live.error());
  }
  auto conn = co_await Dial(*live, uri_template, deadline);
  if (conn) co_return conn;
  // Read before our own Close(), so that it reflects what the peer did. In Dial() a refusal looks
  // like any other failed wait; only the connection's close record tells it apart.
  const bool refused = RefusedLogin(*quic);
  co_await (*live)->Close();
  if (refused) co_return ErrLoginFailed;
  co_return Errorf("failed to dial connect-ip: %v", conn.error());
}

}  // namespace tarsel::transport::masque
