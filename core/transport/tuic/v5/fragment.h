#pragma once
// UDP payloads that do not fit one QUIC datagram travel as fragments of one Packet: the same
// ASSOC_ID, PKT_ID and FRAG_TOTAL, FRAG_ID counting from 0, the address on the first fragment
// only (type none on the rest). The receiver joins them again per PKT_ID.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/errors/result.h"
#include "common/lru/lru_cache.h"
#include "transport/tuic/v5/command.h"

namespace tarsel::transport::tuic::v5 {

// FRAG_TOTAL is one byte.
inline constexpr size_t kMaxFragments = 255;
// No UDP payload is larger; a reassembly that grows beyond it is not a datagram.
inline constexpr size_t kMaxPacketData = 65535;
// Packets being assembled at once per association; the oldest goes first.
inline constexpr int64_t kMaxPendingPackets = 64;
// Seconds a packet waits for its missing fragments.
inline constexpr int64_t kFragmentMaxAgeSeconds = 10;

extern const Error kErrFragmentSize;      // "tuic: fragment size must be above 0"
extern const Error kErrTooManyFragments;  // "tuic: packet needs more than 255 fragments"

// The encoded datagrams of `whole` (FRAG_TOTAL and FRAG_ID are set here) cut into segments of at
// most `fragment_size` data bytes. A payload needing more than 255 segments, or a size of 0, is
// refused and nothing is made.
Result<std::vector<std::vector<uint8_t>>> EncodeFragments(const Packet& whole,
                                                          size_t fragment_size);

// Joins fragments per PKT_ID. Bounded: at most kMaxPendingPackets packets in assembly, each
// forgotten kFragmentMaxAgeSeconds after its last fragment and dropped when its data would
// exceed kMaxPacketData. Safe to feed from several tasks at once.
template <class Clock = std::chrono::system_clock>
class BasicDeFragger {
 public:
  // The complete packet (FRAG_TOTAL 1, FRAG_ID 0, the address and ids of fragment 0), or none
  // while fragments are missing or when this one was dropped.
  std::optional<Packet> Feed(Packet p);

 private:
  struct Bag {
    std::mutex mu;
    std::vector<std::optional<Packet>> frags;
    size_t count = 0;
    size_t bytes = 0;
  };
  // Removes the id's bag unless a newer one took its place.
  void Forget(uint16_t pkt_id, const std::shared_ptr<Bag>& bag) {
    auto [current, found] = bags_.Get(pkt_id);
    if (found && current == bag) bags_.Delete(pkt_id);
  }
  common::lru::LruCache<uint16_t, std::shared_ptr<Bag>, std::hash<uint16_t>, Clock> bags_{
      common::lru::WithAge(kFragmentMaxAgeSeconds), common::lru::WithUpdateAgeOnGet(),
      common::lru::WithSize(kMaxPendingPackets)};
};

using DeFragger = BasicDeFragger<>;

template <class Clock>
std::optional<Packet> BasicDeFragger<Clock>::Feed(Packet p) {
  if (p.frag_total <= 1) return p;
  if (p.frag_id >= p.frag_total) return std::nullopt;
  std::shared_ptr<Bag> bag =
      bags_.GetOrStore(p.pkt_id, [] { return std::make_shared<Bag>(); }).first;
  std::lock_guard lock(bag->mu);
  const size_t id = p.frag_id;
  if (bag->frags.size() != p.frag_total) {
    // A new packet, or another packet that reuses the id: what was held is dropped.
    bag->frags.assign(p.frag_total, std::nullopt);
    bag->count = 0;
    bag->bytes = 0;
  }
  if (bag->frags[id]) return std::nullopt;
  if (bag->bytes + p.data.size() > kMaxPacketData) {
    bag->frags.clear();
    bag->count = 0;
    bag->bytes = 0;
    Forget(p.pkt_id, bag);
    return std::nullopt;
  }
  bag->bytes += p.data.size();
  bag->frags[id] = std::move(p);
  if (++bag->count < bag->frags.size()) return std::nullopt;
  Packet whole = std::move(*bag->frags[0]);
  whole.data.reserve(bag->bytes);
  for (size_t i = 1; i < bag->frags.size(); ++i)
    whole.data.insert(whole.data.end(), bag->frags[i]->data.begin(), bag->frags[i]->data.end());
  whole.frag_total = 1;
  whole.frag_id = 0;
  bag->frags.clear();
  bag->count = 0;
  bag->bytes = 0;
  Forget(whole.pkt_id, bag);
  return whole;
}

}  // namespace tarsel::transport::tuic::v5
