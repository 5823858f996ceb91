#pragma once
// The receiving side of a session on a UDP underlay: datagrams come late, twice or not at all,
// so a data segment ahead of the next expected one waits here until the gap is filled, one
// already taken is recognised as a repeat, and one beyond the room the receiver announced is
// dropped (the sender sends it again once the window moved).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace tarsel::transport::mieru {

class ReceiveOrder {
 public:
  enum class Outcome { kInOrder, kEarly, kRepeat, kBeyondRoom };

  // Takes segment `sequence`; `room` is how many segments from the next expected one the
  // receiver holds at most. Payloads that are now in order are added to `ready`, in order.
  Outcome Take(uint32_t sequence, std::vector<uint8_t> payload, size_t room,
               std::vector<std::vector<uint8_t>>& ready);

  // The sequence expected next (the unack sequence to announce).
  uint32_t Next() const { return next_; }
  // Segments held ahead of a gap.
  size_t Early() const { return early_.size(); }

 private:
  uint32_t next_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> early_;  // by sequence
};

}  // namespace tarsel::transport::mieru
