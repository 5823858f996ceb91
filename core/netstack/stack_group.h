#pragma once
// Stacks side by side on the queues of one device (Linux IFF_MULTI_QUEUE), each on a strand of
// its own, that share out new TCP connections evenly.
//
// The kernel hands a flow to the queue its packets were last written to, else to one picked by
// a hash of its addresses and ports: four busy flows land on four queues only about one time in
// ten, and two flows on one queue share one thread while another thread idles. So the member
// that receives a connection's SYN passes it to the member with the fewest connections when
// that is another (see PassOn for ties); its SYN-ACK, written to its own queue, moves the flow
// there. Packets of the flow that still reach the first queue (sent before the move, or after an
// idle spell in which the kernel forgot the flow) are passed on the same way, in the order they
// came, for as long as the connection lives.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "common/net/conn/conn.h"
#include "netstack/handler.h"

namespace tarsel::netstack {

class Stack;

class StackGroup {
 public:
  using Key = std::tuple<Endpoint, Endpoint>;  // source, destination

  explicit StackGroup(size_t members);

  // Makes `stack` member `member` (below the count given); every member joins before the first
  // packet arrives.
  void Join(size_t member, const std::shared_ptr<Stack>& stack);

  // For a TCP packet of member `from` (on its strand) for a flow it has no connection for;
  // `opens`: the packet is a SYN that may open one. True when another member takes the packet:
  // a copy of `packet` (the IP packet) goes to that member's strand. False: `from` handles it.
  bool PassOn(const Key& key, bool opens, size_t from, std::span<const uint8_t> packet,
              bool checksum_trusted);

  // A member opened a connection, or one of its connections ended (`passed`: the connection
  // was opened by a packet another member passed on, and counted then).
  void Opened(size_t member, bool passed);
  void Ended(size_t member, const Key& key, bool passed);

  // Connections each member holds, and the packets passed on so far, for tests.
  std::vector<size_t> Connections() const;
  uint64_t PassedPackets() const;

 private:
  struct Member {
    std::weak_ptr<Stack> stack;
    common::net::conn::Executor strand;
  };
  std::vector<Member> members_;
  mutable std::mutex mu_;
  // Guarded by mu_: connections of each member, and the number of the last one each opened.
  std::vector<size_t> connections_;
  std::vector<uint64_t> last_opened_;
  uint64_t opened_ = 0;
  uint64_t passed_packets_ = 0;
  std::map<Key, size_t> passed_;  // flows passed on, and to whom; guarded by mu_
};

}  // namespace tarsel::netstack
