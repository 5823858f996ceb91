#pragma once
// What every protocol server is started with besides its own settings: where it runs, how it
// listens, the tunnel its connections go to and the additions stamped on their metadata.
#include <memory>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/net/conn/conn.h"
#include "component/listen/listen_config.h"
#include "constant/tunnel.h"

namespace tarsel::listener::sockets {

struct ListenerStart {
  common::net::conn::Executor ex;
  component::listen::ListenConfig lc;
  std::shared_ptr<constant::Tunnel> tunnel;
  // Empty: the protocol's default inbound name and no special rules.
  std::vector<adapter::inbound::Addition> additions;
};

}  // namespace tarsel::listener::sockets
