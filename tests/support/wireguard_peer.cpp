#include "support/wireguard_peer.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace nerovik::testing {

namespace {

// Polls `probe` (a shell command inside the namespace whose output must contain `want`).
bool WaitFor(const NetNamespace& ns, const std::string& probe, const std::string& want) {
  for (int i = 0; i < 100; ++i) {
    if (Shell("ip netns exec " + ns.Name() + " " + probe + " 2>&1").find(want) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::string WireGuardPeer::Unavailable() {
  if (auto why = NetNamespace::Unavailable(); !why.empty()) return why;
  for (const char* program : {"wireguard-go", "wg", "nginx", "dnsmasq", "ss"})
    if (FindProgram(program).empty()) return std::string(program) + " is not installed";
  return "";
}

std::string WireGuardPeer::KernelUnavailable() {
  if (auto why = Unavailable(); !why.empty()) return why;
  NetNamespace probe("wgk");
  const std::string made =
      Shell("ip netns exec " + probe.Name() + " ip link add nvwgprobe type wireguard 2>&1");
  if (made.empty()) return "";
  return "the kernel has no WireGuard device (ip link add ... type wireguard: " +
         made.substr(0, made.find('\n')) + ")";
}

WireGuardPeer::WireGuardPeer(const Options& options) {
  ns_ = std::make_unique<NetNamespace>("wg");
  link_ = ns_->LinkToHost();
  // Interface names have at most 15 characters and must differ between test processes
  // (wireguard-go's control sockets share /run/wireguard).
  static int next = 0;
  device_ = "nvwg" + std::to_string(::getpid() % 100000) + "x" + std::to_string(next++ % 10);
  if (options.tun_only) {
    // The device belongs to the namespace the opening thread is in.
    NetNamespace::Entered inside(*ns_);
    tun_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun_ < 0) throw std::runtime_error("cannot open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, device_.c_str(), IFNAMSIZ - 1);
    if (::ioctl(tun_, TUNSETIFF, &request) != 0) {
      ::close(tun_);
      throw std::runtime_error("cannot make TUN device " + device_);
    }
    ns_->Run("ip link set " + device_ + " mtu 1420");
  } else {
    if (options.kernel) {
      ns_->Run("ip link add " + device_ + " type wireguard");
    } else {
      wireguard_ = ns_->Start({"wireguard-go", "-f", device_},
                              {.log_file = dir_.File("wireguard-go.log"), .env = {}});
      // Until the device is up, wg prints "Unable to access interface: ..." instead.
      if (!WaitFor(*ns_, "wg show " + device_, "interface: " + device_))
        throw std::runtime_error("wireguard-go did not start: " + dir_.Read("wireguard-go.log"));
    }
    const std::string key = dir_.Write("private.key", options.private_key + "\n");
    ns_->Run("wg set " + device_ + " listen-port " + std::to_string(kPort) + " private-key " + key +
             " peer " + options.client_public_key + " allowed-ips " + kClientV4 + "/32," +
             kClientV6 + "/128");
  }
  const std::string v4 = options.tunnel_v4, v6 = options.tunnel_v6;
  ns_->Run("ip addr add " + v4 + "/24 dev " + device_);
  ns_->Run("ip -6 addr add " + v6 + "/64 dev " + device_ + " nodad");
  ns_->Run("ip link set " + device_ + " up");
  // The client's addresses lie outside the device's subnets when the test moved them.
  ns_->Run("ip route replace " + std::string(kClientV4) + "/32 dev " + device_);
  ns_->Run("ip -6 route replace " + std::string(kClientV6) + "/128 dev " + device_);

  const std::string d = dir_.Path();
  dir_.Write("nginx.conf",
             "daemon off; user root; pid " + d + "/nginx.pid; error_log " + d + "/error.log;\n" +
                 "events {}\nhttp { access_log off; client_body_temp_path " + d +
                 "; proxy_temp_path " + d + "; fastcgi_temp_path " + d + "; uwsgi_temp_path " + d +
                 "; scgi_temp_path " + d + ";\n server { listen " + v4 + ":80; listen [" + v6 +
                 "]:80; root " + options.www + ";\n  location /slow/ { alias " + options.www +
                 "/; limit_rate 50k; } } }\n");
  nginx_ = ns_->Start({"nginx", "-c", dir_.File("nginx.conf")},
                      {.log_file = dir_.File("nginx.out"), .env = {}});
  // The peer's sockets live in the namespace: asked there.
  if (!WaitFor(*ns_, "ss -Hltn 'sport = :80'", v4 + ":80"))
    throw std::runtime_error("nginx did not start: " + dir_.Read("error.log"));
  dnsmasq_ =
      ns_->Start({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                  "--listen-address=" + v4, "--bind-interfaces", "--user=root", "--port=53",
                  "--address=/" + options.dns_name + "/" + options.dns_answer,
                  "--address=/" + std::string(kWebName) + "/" + v4,
                  "--address=/" + std::string(kWebName) + "/" + v6, "--log-queries",
                  "--log-facility=" + dir_.File("queries.log")},
                 {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  if (!WaitFor(*ns_, "ss -Hlun 'sport = :53'", v4 + ":53"))
    throw std::runtime_error("dnsmasq did not start: " + dir_.Read("dnsmasq.log"));
}

WireGuardPeer::~WireGuardPeer() {
  if (tun_ >= 0) ::close(tun_);
}

std::string WireGuardPeer::DnsLog() const {
  return dir_.Read("queries.log");
}

std::string WireGuardPeer::Wg(const std::string& args) const {
  return Shell("ip netns exec " + ns_->Name() + " wg " + args + " 2>&1");
}

}  // namespace nerovik::testing
