#include "transport/gost/relay_dialer.h"

#include "transport/gost/mux_conn.h"
#include "transport/gost/relay_codec.h"
#include "transport/gost/relay_packet_conn.h"
#include "transport/vmess/tls.h"

namespace tarsel::transport::gost {

namespace {

std::string RelayAddress(const RelayOption& o) {
  const std::string port = std::to_string(o.Port);
  if (o.Server.find(':') != std::string::npos) return "[" + o.Server + "]:" + port;
  return o.Server + ":" + port;
}

}  // namespace

mux::SessionConfig RelayMuxConfig() {
  mux::SessionConfig c;
  c.framing = mux::Framing::kSmuxV1;
  c.max_frame = 32768;
  c.session_buffer = 4194304;
  c.stream_window = 65536;
  c.keepalive_interval = std::chrono::milliseconds(0);
  c.keepalive_timeout = std::chrono::seconds(30);
  return c;
}

std::string RelayDialer::ServerName() const {
  if (!option_.SNI.empty()) return option_.SNI;
  if (!option_.Server.empty()) return option_.Server;
  const std::string address = RelayAddress(option_);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return address;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

conn::Task<Result<conn::ConnPtr>> RelayDialer::DialRelayServer(context::ContextPtr ctx) {
  if (option_.Server.empty() || option_.Port <= 0)
    co_return Error::New("gost relay server and port are required");
  Result<conn::ConnPtr> dialed = co_await base_->DialContext(ctx, "tcp", RelayAddress(option_));
  if (!dialed) co_return dialed.error();
  conn::ConnPtr c = *dialed;
  if (option_.TLS) {
    vmess::TLSConfig tls;
    tls.Host = ServerName();
    tls.SkipCertVerify = option_.SkipCertVerify;
    tls.NameCertVerify = option_.NameCertVerify;
    tls.FingerPrint = option_.Fingerprint;
    tls.Certificate = option_.Certificate;
    tls.PrivateKey = option_.PrivateKey;
    tls.ClientFingerprint = option_.ClientFingerprint;
    Result<conn::ConnPtr> secured = co_await vmess::StreamTLSConn(ctx, c, tls);
    if (!secured) {
      c->Close();
      co_return secured.error();
    }
    c = *secured;
  }
  if (option_.Mux) {
    auto session = mux::Session::Start(mux::Session::Role::kClient, c, RelayMuxConfig());
    Result<mux::StreamPtr> stream = co_await session->Open();
    if (!stream) {
      session->Close();
      co_return stream.error();
    }
    c = std::make_shared<MuxConn>(*stream, session);
  }
  co_return c;
}

conn::Task<Result<conn::ConnPtr>> RelayDialer::DialContext(context::ContextPtr ctx,
                                                           std::string network,
                                                           std::string address) {
  if (!network.starts_with("tcp"))
    co_return Errorf("gost relay only supports tcp dial, got %s", network);
  Result<conn::ConnPtr> c = co_await DialRelayServer(ctx);
  if (!c) co_return c.error();
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  const std::string target = option_.Forward ? "" : address;
  Error err = co_await WriteRelayRequest(**c, kCommandConnect, target, kNetworkTCP,
                                         option_.Username, option_.Password);
  if (!err) err = co_await ReadRelayConnectResponse(**c);
  if (err) {
    (*c)->Close();
    co_return err;
  }
  co_return c;
}

conn::Task<Result<conn::PacketConnPtr>> RelayDialer::ListenPacket(context::ContextPtr ctx,
                                                                  std::string network, std::string,
                                                                  conn::Addr remote) {
  if (!network.starts_with("udp"))
    co_return Errorf("gost relay only supports udp packet dial, got %s", network);
  if (!remote.IsIP()) co_return Error::New("gost relay udp target address is required");
  const conn::Addr destination = conn::Addr::Udp(remote.IP(), remote.Port());
  Result<conn::ConnPtr> c = co_await DialRelayServer(ctx);
  if (!c) co_return c.error();
  const std::string target = option_.Forward ? "" : destination.String();
  Error err = co_await WriteRelayRequest(**c, kCommandUDP, target, kNetworkUDP, option_.Username,
                                         option_.Password);
  if (!err) err = co_await ReadRelayConnectResponse(**c);
  if (err) {
    (*c)->Close();
    co_return err;
  }
  co_return conn::PacketConnPtr(std::make_shared<RelayPacketConn>(*c, destination));
}

}  // namespace tarsel::transport::gost
