#pragma once
// The Hysteria2 client: one authenticated QUIC connection to the server at a time, made when
// the first stream or UDP session needs it and made again once it ended. Each TCP flow is a
// stream with a request frame in front; each UDP session a packet connection whose packets
// travel as UDP messages in DATAGRAM frames.
//
// Authentication is one HTTP/3 request (POST /auth, "Hysteria-Auth"); the server answers 233.
// Rate control follows the answer: the fixed-rate Brutal sender at the smaller of our send rate
// and the server's receive limit, or "bbr" when the server says "auto" or no rate results.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "transport/layer/lazy_strand.h"
#include "transport/quic/packet_dial.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

using quic::PacketDial;
using quic::PacketDialer;

// Turns each packet connection a QUIC dial takes into the one the connection runs over
// (Salamander); the identity when there is no obfuscation.
using PacketWrap = std::function<nc::PacketConnPtr(nc::PacketConnPtr)>;
// Opens the QUIC connection (handshake done) with these TLS and QUIC settings before the
// deadline, every attempt's packet connection passed through the wrap.
using QuicDialer = std::function<nc::Task<Result<std::shared_ptr<quic::QuicConn>>>(
    component::ca::TLSConfigPtr, quic::ConnectionConfig, PacketWrap, nc::Deadline)>;

struct ClientConfig {
  // One packet connection, handshaken here; used when `dial_quic` is empty.
  PacketDialer dial;
  // The whole QUIC dial done outside (the adapter's engine dialer: resolution, IP preference,
  // racing of addresses).
  QuicDialer dial_quic;
  component::ca::TLSConfigPtr tls;
  // Turns a copy of `tls` into the one a connection dials with (ECH); empty: the copy as is.
  std::function<nc::Task<Result<component::ca::TLSConfigPtr>>(component::ca::TLSConfigPtr)>
      prepare_tls;
  quic::ConnectionConfig quic;
  std::string password;
  // Salamander key; empty: no obfuscation.
  std::string salamander;
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  int64_t cwnd = 0;
  std::string bbr_profile;
  // Largest UDP message (header included) put into one datagram.
  size_t udp_mtu = 1197;
  // Limit of connecting and authenticating; zero: none.
  std::chrono::seconds handshake_timeout{0};
  // Port hopping: after each interval, drawn between the two bounds, the open connection
  // sends to a port drawn from the list (same server IP). Empty list: no hopping.
  std::vector<uint16_t> hop_ports;
  nc::Clock::duration hop_min_interval{};
  nc::Clock::duration hop_max_interval{};
};

class ClientConnection;

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(ClientConfig config);
  ~Client();

  // A stream to `address` ("host:port"), after the server accepted it.
  nc::Task<Result<nc::ConnPtr>> DialTcp(std::string address);
  // A UDP session: each write names its destination, each read its source.
  nc::Task<Result<nc::PacketConnPtr>> ListenUdp();
  // Closes the current connection with `reason`; later calls connect anew.
  Error Close(std::string reason);

 private:
  nc::Task<Result<std::shared_ptr<ClientConnection>>> Current();
  nc::Task<Result<std::shared_ptr<ClientConnection>>> Connect();

  ClientConfig config_;
  std::mutex mu_;
  // Connections are made on it, one at a time.
  layer::LazyStrand strand_;
  std::shared_ptr<ClientConnection> current_;
  // Held on the strand while a connection is picked or made.
  nc::AsyncMutex dialing_;
};

}  // namespace tarsel::transport::hysteria2
