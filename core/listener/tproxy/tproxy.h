#pragma once
// The transparent-proxy listeners. Making a socket transparent is not available on the
// platforms this engine serves: both halves fail to start with "not supported on current
// platform" (or the listen error for a busy or invalid address), leaving the port free.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/tunnel.h"

namespace tarsel::listener::tproxy {

// What a started listener would offer; no instance is ever made here.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::string Address() const = 0;
  virtual std::string RawAddress() const = 0;
  virtual Error Close() = 0;
};
using UDPListener = Listener;

Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex, const std::string& address,
                                      std::shared_ptr<constant::Tunnel> tunnel,
                                      std::vector<adapter::inbound::Addition> additions = {});
Result<std::shared_ptr<UDPListener>> NewUDP(common::net::conn::Executor ex,
                                            const std::string& address,
                                            std::shared_ptr<constant::Tunnel> tunnel,
                                            std::vector<adapter::inbound::Addition> additions = {});

}  // namespace tarsel::listener::tproxy
