/*
 * Runs one GET over QUIC for a test and reports what the connection did on the way.
 * MakeLocalhostCertificate writes the key and certificate into the directory that TrustingTls
 * reads, so it has to run first. FetchOverQuic takes that TLS configuration, dials through a
 * socket from LoopbackUdp and drives the session itself in a loop of flush, wait and pump.
 * Failures come back in the result's error instead of being thrown at the test.
 */
#pragma once
// What the HTTP/3 interop tests share: a throwaway certificate for "localhost", a client TLS
// configuration that trusts it, a loopback UDP packet connection, and a download over an own
// QUIC client connection.
#include <boost/asio/ip/udp.hpp>
#include <string>

#include "common/net/conn/udp_conn.h"
#include "component/ca/x509.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic::http3 {

namespace nt = nerovik::testing;

inline void MakeLocalhostCertificate(const nt::TempDir& dir) {
  // The subjectAltName has to match the ServerName set in TrustingTls, so both change together.
  // openssl's messages are discarded, including those that say why it failed.
  nt::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
      dir.File("key.pem") + " -out " + dir.File("cert.pem") + " 2>/dev/null");
}

inline component::ca::TLSConfigPtr TrustingTls(const nt::TempDir& dir) {
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "localhost";
  tls->NextProtos = {"h3"};
  // The certificate is self-signed and so its own issuer: a pool holding just this one is enough
  // to verify the server.
  tls->RootCAs = component::ca::NewCertPool();
  component::ca::AppendCertsFromPEM(tls->RootCAs.get(), dir.Read("cert.pem"));
  return tls;
}

inline std::shared_ptr<common::net::conn::UdpConn> LoopbackUdp(boost::asio::any_io_executor ex) {
  // Port 0 lets the system pick a free port, so several connections can be open at the same time.
  boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
  // Room for a window's worth of packets arriving between two reads.
  socket.set_option(boost::asio::socket_base::receive_buffer_size(8 << 20));
  return std::make_shared<common::net::conn::UdpConn>(std::move(socket));
}

struct Fetched {
  // Set when dialing, the session, the request or the connection failed. After a failure before
  // the loop, the fields below keep their defaults.
  Error err;
  std::string status;
  std::string body;
  bool retried = false;
  uint32_t version = 0;
  uint64_t lost_packets = 0;
  size_t packet_size = 0;  // after path-MTU discovery
  bool resumed = false;
  Connection::EarlyData early = Connection::EarlyData::kNone;
};

// GET https://localhost:port/path over a new connection, then a clean close. With
// `config.early_data` and a session in the configuration's cache, the request goes in 0-RTT.
inline common::net::conn::Task<Fetched> FetchOverQuic(uint16_t port, const std::string& path,
                                                      component::ca::TLSConfigPtr tls,
                                                      ConnectionConfig config = {}) {
  namespace nc = common::net::conn;
  auto ex = co_await boost::asio::this_coro::executor;
  auto pc = LoopbackUdp(ex);
  const auto remote = nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port);
  auto conn = co_await QuicConn::Dial(pc, remote, config, std::move(tls),
                                      nc::Clock::now() + std::chrono::seconds(10));
  if (!conn) co_return Fetched{conn.error(), "", ""};
  auto session = Session::New((*conn)->Quic(), Session::Side::kClient);
  if (!session) co_return Fetched{session.error(), "", ""};
  auto stream = (*session)->SubmitRequest({{":method", "GET"},
                                           {":scheme", "https"},
                                           {":authority", "localhost:" + std::to_string(port)},
                                           {":path", path}});
  if (!stream) co_return Fetched{stream.error(), "", ""};
  Fetched out;
  for (;;) {
    (*conn)->Flush();
    // The flush before this wait sends what SubmitRequest or the last Pump queued; without it the
    // server might have nothing to answer.
    co_await (*conn)->WaitChange();
    if (Error err = (*session)->Pump()) {
      out.err = err;
      break;
    }
    // Before anything has arrived, operator[] inserts an empty message, which is neither complete
    // nor reset, and the loop goes on.
    Message& m = (*session)->Messages()[*stream];
    if (m.complete || m.reset) {
      for (const auto& [name, value] : m.headers)
        if (name == ":status") out.status = value;
      out.body = std::move(m.body);
      if (m.reset) out.err = Error::New("stream reset");
      break;
    }
    // Looked at after the message, so a response that completed just before the connection closed
    // still counts as a success.
    if ((*conn)->Quic().Closed()) {
      out.err = (*conn)->Err();
      break;
    }
  }
  // The connection's figures are read before Close, while they describe the exchange alone.
  out.retried = (*conn)->Quic().Retried();
  out.version = (*conn)->Quic().Version();
  out.lost_packets = (*conn)->Quic().LostPackets();
  out.packet_size = (*conn)->Quic().MaxPacketSize();
  out.resumed = (*conn)->Quic().HandshakeDone() && (*conn)->Quic().Resumed();
  out.early = (*conn)->Quic().EarlyDataState();
  co_await (*conn)->Close(0, "");
  co_return out;
}

}  // namespace tarsel::transport::quic::http3
