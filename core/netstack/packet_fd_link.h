#pragma once
// Moves packets between a stack and a non-blocking packet descriptor (one read or write is one
// IP packet, as on a Linux TUN device), in batches, on the stack's strand. A stack with
// `offload` gets the descriptor's offload header before each packet (IFF_VNET_HDR).
#include <memory>

#include "common/net/conn/conn.h"
#include "netstack/stack.h"

namespace tarsel::netstack {

class PacketFdLink {
 public:
  // Starts both directions; `fd` stays owned by the caller and must outlive `Stop`.
  static std::shared_ptr<PacketFdLink> Start(std::shared_ptr<Stack> stack, int fd, size_t mtu);
  // Ends both directions; the descriptor is released, not closed.
  void Stop();
  ~PacketFdLink();

  struct State;

 private:
  PacketFdLink() = default;
  std::shared_ptr<State> state_;
};

}  // namespace tarsel::netstack
