#pragma once
// A CONNECT-IP server (RFC 9484, RFC 9297, RFC 9220) on free loopback ports, running on a
// thread of its own: extended CONNECT with ":protocol" "cf-connect-ip" over HTTP/3 (packets as
// HTTP datagrams), and the service's HTTP/2 form (a plain CONNECT naming the protocol in
// "cf-connect-proto", packets as DATAGRAM capsules without a context ID). A request with a
// URI template variable in its path, or of another form, gets 400.
//
// The client's packets go to a TUN device when one is given, else they are kept for the test;
// packets read from the device, or given with Send, go to the tunnel opened last.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerovik::testing {

struct ConnectIpServerOptions {
  // Status of the answer to a well-formed request.
  int status = 200;
  // An open TUN device (IFF_TUN | IFF_NO_PI) that takes the tunnel's packets; -1: none.
  int tun_fd = -1;
  // TLS (TLS 1.3, the server's certificate) on the HTTP/2 port, as a real service has it.
  bool h2_tls = false;
  // The server's key: "p256" or "rsa"; one server certificate for both ports.
  std::string key_type = "p256";
  // Where to listen; the namespace's address makes the server reachable from outside it.
  std::string host = "127.0.0.1";
  // Non-zero: each HTTP/3 connection is closed right after its handshake with this QUIC code,
  // as a service that refuses the client; a transport close unless `refuse_as_application`.
  uint64_t refuse_code = 0;
  bool refuse_as_application = false;
  // Non-zero: each HTTP/2 connection over TLS gets this fatal alert right after the handshake.
  uint8_t h2_refuse_alert = 0;
};

class ConnectIpServer {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Capsule {
    uint64_t type = 0;
    std::vector<uint8_t> value;
  };

  explicit ConnectIpServer(ConnectIpServerOptions options);
  ~ConnectIpServer();
  ConnectIpServer(const ConnectIpServer&) = delete;
  ConnectIpServer& operator=(const ConnectIpServer&) = delete;

  uint16_t H3Port() const;  // UDP
  uint16_t H2Port() const;  // TCP, HTTP/2 over TLS with h2_tls, else plain
  // The server certificate's public key: PKIX DER, standard base64.
  std::string PublicKeyBase64() const;

  // HTTP/3 connections accepted so far.
  int H3Connections() const;
  // Every request head, pseudo-header fields first, in the order they came. A CONNECT without
  // ":protocol" is relayed to the TCP address of its ":authority" (with `status` 200).
  std::vector<Fields> Requests() const;
  // The SETTINGS of the HTTP/3 client that connected last.
  std::optional<std::map<uint64_t, uint64_t>> ClientSettings() const;
  // Capsules the clients sent, of every type but DATAGRAM.
  std::vector<Capsule> Capsules() const;
  // The client's packets kept so far (without a TUN device).
  std::vector<std::vector<uint8_t>> Packets() const;
  bool WaitPackets(size_t n, std::chrono::milliseconds timeout) const;
  bool WaitRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Sends `packet` on the tunnel opened last, as it is (no check, no TTL change).
  void Send(std::vector<uint8_t> packet);
  // Bytes for the tunnel's request stream as they are, for capsules of any kind.
  void SendStreamBytes(std::vector<uint8_t> bytes);
  // Ends the tunnel opened last, as a server going away does: HTTP/3 closes its connection,
  // HTTP/2 resets the stream.
  void CloseTunnel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nerovik::testing
