#pragma once
// The client: its configuration (a profile with one user and one server endpoint), started and
// stopped as a whole, and one session per proxied stream. Sessions share underlays up to the
// multiplexing level's count; a new underlay is dialled when none has room.
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/mieru/traffic_pattern.h"
#include "transport/mieru/underlay.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::mieru {

enum class MultiplexingLevel { kDefault = 0, kOff = 1, kLow = 2, kMiddle = 3, kHigh = 4 };
enum class TransportProtocol { kTcp, kUdp };

// Sessions one underlay carries at most for a level; the default is low.
size_t SessionsPerUnderlay(MultiplexingLevel level);

// Dials the server's host name (unresolved) and port.
using StreamDialer = std::function<Task<Result<conn::ConnPtr>>(std::string host, uint16_t port)>;
// A UDP socket for datagrams to the server at `server` (an IP address and port).
using PacketDialer = std::function<Task<Result<conn::PacketConnPtr>>(conn::Addr server)>;
// The server's IP address for the UDP transport, from its domain name.
using HostResolver = std::function<Task<Result<boost::asio::ip::address>>(std::string host)>;

struct PortBinding {
  // One of the two: a port, or a range "begin-end" whose ports are picked at random per
  // underlay.
  uint16_t port = 0;
  std::string port_range;
  TransportProtocol protocol = TransportProtocol::kTcp;
};

struct ClientConfig {
  std::string profile_name;
  std::string username;
  std::string password;
  // The server: an IP address or a domain name.
  std::string ip_address;
  std::string domain_name;
  PortBinding binding;
  std::optional<MultiplexingLevel> multiplexing;
  std::optional<HandshakeMode> handshake_mode;
  std::optional<TrafficPattern> traffic_pattern;
  // Set before Start: the stream dialer for the TCP transport, the packet dialer and the
  // resolver for UDP.
  StreamDialer stream_dialer;
  PacketDialer packet_dialer;
  HostResolver resolver;
};

// The destination of a stream: a TCP destination, or a UDP one whose stream carries datagrams.
struct NetAddrSpec {
  socks5::Addr address;
  std::string network;  // "tcp", "udp" or "all"
  std::string String() const { return address.String(); }
};

class Client {
 public:
  Client() = default;
  ~Client();

  // Refused while the client runs and for a configuration that fails the checks.
  Error Store(ClientConfig config);
  ClientConfig Load() const;
  bool IsRunning() const;
  Error Start();
  // Closes every underlay; streams given out end.
  Error Stop();

  // One stream to `destination`; for "udp" the stream carries the association's datagrams
  // (UdpAssociateConn turns it into a packet connection).
  Task<Result<conn::ConnPtr>> DialStream(NetAddrSpec destination);

 private:
  // An underlay with room for one more session, counted in (dialled when none has room).
  Task<Result<std::shared_ptr<Underlay>>> Reserve();
  // The carrier of a new underlay to `port`: a TCP stream, or a UDP socket towards the server.
  static Task<Result<conn::ConnPtr>> DialCarrier(ClientConfig config, uint16_t port);

  mutable std::mutex mu_;
  ClientConfig config_;
  bool stored_ = false;
  bool running_ = false;
  std::vector<std::shared_ptr<Underlay>> underlays_;
};

}  // namespace tarsel::transport::mieru
