#pragma once
// The Shadowsocks server: streams on every listen address, and datagrams too when UDP is on,
// decrypted with the configured cipher and handed to the tunnel through the shared handler
// (which also serves UDP over TCP). With kcp-tun, every listen address is instead a UDP socket
// of a kcptun server whose streams carry the Shadowsocks streams. Every Shadowsocks server of the
// engine starts here: the "shadowsocks" entries of "listeners" and the "ss-config" setting.
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"
#include "constant/tunnel.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/shadowsocks/udp_listener.h"
#include "listener/sockets/listener_start.h"

namespace tarsel::listener::shadowsocks {

class Listener final : public constant::MultiAddrListener {
 public:
  // Without additions the listener is a default one: inbound name "DEFAULT-SHADOWSOCKS" and
  // no special rules. Fails on a cipher that cannot be served, on "none" or "dummy" (no
  // encryption) with a listen address beyond loopback, on a layer this build cannot serve, and
  // with the listen error; nothing stays open after a failure.
  static Result<std::shared_ptr<Listener>> New(sockets::ListenerStart start,
                                               config::ShadowsocksServer config);
  ~Listener() override;

  // The stream sockets' addresses in listen order, then the UDP sockets'.
  std::vector<common::net::conn::Addr> AddrList() const override;
  // Stops accepting and reading; connections already served go on. The last close error.
  Error Close() override;
  // The settings as JSON text (it holds the password: compare it, never log it).
  std::string Config() const override;

 private:
  explicit Listener(config::ShadowsocksServer config) : config_(std::move(config)) {}

  config::ShadowsocksServer config_;
  std::vector<std::shared_ptr<component::listen::TcpServer>> tcp_;
  std::vector<std::shared_ptr<UdpListener>> udp_;
  // With kcp-tun: the UDP sockets carrying kcptun, in place of the stream and UDP listeners.
  std::vector<common::net::conn::PacketConnPtr> kcptun_;
};

}  // namespace tarsel::listener::shadowsocks
