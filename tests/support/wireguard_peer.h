#pragma once
// wireguard-go (or the kernel's WireGuard) in a namespace of the test, the peer of the WireGuard
// tests: its device holds
// 198.51.100.1/24 and 2001:db8:77::1/64 (or addresses of the test's), nginx serves a directory on
// port 80 of both, and dnsmasq answers a name of the test's and kWebName on port 53 of the IPv4
// address. The namespace is reached from the host over a veth pair; everything stops and disappears
// with the object.
#include <memory>
#include <string>

#include "support/netns.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

class WireGuardPeer {
 public:
  static constexpr const char* kTunnelV4 = "198.51.100.1";
  static constexpr const char* kTunnelV6 = "2001:db8:77::1";
  static constexpr const char* kClientV4 = "198.51.100.2";
  static constexpr const char* kClientV6 = "2001:db8:77::2";
  static constexpr uint16_t kPort = 51820;
  // dnsmasq answers this name with kTunnelV4 and kTunnelV6.
  static constexpr const char* kWebName = "web.wg.test";

  struct Options {
    std::string private_key;  // standard base64
    std::string client_public_key;
    std::string www;  // the directory nginx serves
    // The peer's own tunnel addresses (on a /24 and a /64).
    std::string tunnel_v4 = kTunnelV4;
    std::string tunnel_v6 = kTunnelV6;
    std::string dns_name = "probe.nerovik.test";
    std::string dns_answer = "10.9.8.7";
    // A plain TUN device instead of wireguard-go: the test runs a WireGuard engine of its own
    // between `Tun()` and a UDP socket it makes in `Namespace()` on kPort.
    bool tun_only = false;
    // The kernel's WireGuard device instead of wireguard-go (see KernelUnavailable).
    bool kernel = false;
  };

  // Why the peer cannot run here (no namespaces or a missing program), or "".
  static std::string Unavailable();
  // Why the kernel has no WireGuard device here ("ip link add ... type wireguard" fails), or "".
  static std::string KernelUnavailable();
  // Throws std::runtime_error when a step fails.
  explicit WireGuardPeer(const Options& options);
  ~WireGuardPeer();

  // The peer's UDP address as seen from the host.
  const std::string& Address() const { return link_.inside_ip; }
  // `wg <args>` on the peer's device ("show <device> latest-handshakes", ...).
  std::string Wg(const std::string& args) const;
  const std::string& Device() const { return device_; }
  // The queries dnsmasq answered, one line each.
  std::string DnsLog() const;
  // With `tun_only`: the device's descriptor (IP packets without a header), closed with the
  // object.
  int Tun() const { return tun_; }
  const NetNamespace& Namespace() const { return *ns_; }

 private:
  TempDir dir_{"nv-wgpeer"};
  std::unique_ptr<NetNamespace> ns_;
  NetNamespace::HostLink link_;
  std::string device_;
  PeerProcess wireguard_, nginx_, dnsmasq_;
  int tun_ = -1;
};

}  // namespace nerovik::testing
