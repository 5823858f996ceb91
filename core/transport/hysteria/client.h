#pragma once
// The Hysteria (version 1) client: one QUIC connection to the server at a time, made on the
// first request and made again once streams can no longer be opened on it (the connection it
// replaces is closed). A connection starts with the control stream: the client hello with our
// rates and the authentication, the server hello with the server's; the congestion controller
// then follows the rate the server accepts. Each TCP flow is a stream with a request in front;
// each UDP session a stream that only lives, its packets travelling as QUIC datagrams.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "transport/layer/lazy_strand.h"
#include "transport/quic/congestion.h"
#include "transport/quic/packet_dial.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::hysteria {

namespace nc = common::net::conn;

using quic::PacketDial;
using quic::PacketDialer;

// A congestion controller for sending at that many bytes per second.
using CongestionFactory = std::function<std::unique_ptr<quic::CongestionController>(uint64_t)>;

struct ClientConfig {
  PacketDialer dial;
  component::ca::TLSConfigPtr tls;
  // Turns a copy of `tls` into the one a connection dials with (ECH); empty: the copy as is.
  std::function<nc::Task<Result<component::ca::TLSConfigPtr>>(component::ca::TLSConfigPtr)>
      prepare_tls;
  quic::ConnectionConfig quic;
  // The carrier under QUIC: "udp" (or empty), "wechat-video"; "faketcp" is refused.
  std::string protocol = "udp";
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  std::string auth;
  // XPlus key; empty: no obfuscation.
  std::string obfs;
  // Return streams before the server answered their request.
  bool fast_open = false;
  // Port hopping over the "udp" carrier: the port list text (empty: none) and the interval
  // after which the connection moves to a fresh socket and another port.
  std::string ports;
  nc::Clock::duration hop_interval = std::chrono::seconds(10);
  CongestionFactory congestion;
};

// The carrier layer `protocol` names over `pc`, with XPlus when `obfs` is set; and how many
// bytes it adds to every packet.
struct Carrier {
  nc::PacketConnPtr pc;
  size_t overhead = 0;
};
Result<Carrier> MakeCarrier(const std::string& protocol, nc::PacketConnPtr pc,
                            const std::string& obfs);
// Checks the carrier name without a socket: the error MakeCarrier would give.
Error CheckCarrier(const std::string& protocol);

class ClientConnection;

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(ClientConfig config);
  ~Client();

  nc::Task<Result<nc::ConnPtr>> DialTcp(std::string host, uint16_t port);
  // A UDP session: each write names its destination, each read its source.
  nc::Task<Result<nc::PacketConnPtr>> DialUdp();
  // Closes the connection (code 0); every later dial fails with "closed".
  Error Close();

 private:
  struct Opened {
    std::shared_ptr<ClientConnection> conn;
    std::shared_ptr<quic::StreamConn> stream;
  };
  nc::Task<Result<Opened>> OpenStream();
  // The current connection; a new one when there is none, it ended, or `replace` names it.
  nc::Task<Result<std::shared_ptr<ClientConnection>>> Current(
      std::shared_ptr<ClientConnection> replace);
  nc::Task<Result<std::shared_ptr<ClientConnection>>> Connect();

  ClientConfig config_;
  std::mutex mu_;
  bool closed_ = false;
  // Connections are made on it, one at a time.
  layer::LazyStrand strand_;
  std::shared_ptr<ClientConnection> current_;
  nc::AsyncMutex dialing_;
};

}  // namespace tarsel::transport::hysteria
