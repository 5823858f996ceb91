#pragma once
// The UDP socket of a Shadowsocks listener: each datagram is decrypted with the listener's
// cipher, its leading SOCKS-form address taken as the target and the rest handed to the
// tunnel; answers go back sealed, with the replying address in front.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"
#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"
#include "constant/tunnel.h"
#include "listener/shadowsocks/cipher_choice.h"

namespace tarsel::listener::shadowsocks {

namespace conn = common::net::conn;

class UdpListener {
 public:
  // Datagrams pass unchanged for "none". The listen error is returned unchanged.
  static Result<std::shared_ptr<UdpListener>> Listen(
      conn::Executor ex, const component::listen::ListenConfig& lc, const std::string& address,
      const CipherChoice& cipher, std::shared_ptr<constant::Tunnel> tunnel,
      std::vector<adapter::inbound::Addition> additions);
  ~UdpListener();

  conn::Addr LocalAddr() const { return local_; }
  // Idempotent; the socket is closed when it returns and the read task ends.
  Error Close();

 private:
  UdpListener(component::listen::Strand strand, conn::PacketConnPtr socket);

  component::listen::Strand strand_;
  conn::PacketConnPtr socket_;
  std::shared_ptr<std::atomic<bool>> closed_;
  conn::Addr local_;
};

}  // namespace tarsel::listener::shadowsocks
