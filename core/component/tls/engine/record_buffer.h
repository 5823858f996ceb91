#pragma once
// Bytes received from the stream below, held until they are taken as whole records. Reads go
// straight into the room behind the held bytes, records are taken by moving a read offset, and
// what is left (part of a record) moves to the front only when the room behind it is short of
// a record. A record taken stays where it is (it may be opened in place there) until the next
// call to Room.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::tls::engine {

class RecordBuffer {
 public:
  // Where the next read from the stream below goes: at least one largest record's room.
  std::span<uint8_t> Room();
  // `n` bytes were read into the room.
  void Received(size_t n) { end_ += n; }

  // The first record held when it is all here (nullopt while it is incomplete), or an error for
  // a header no peer may send; the record is not taken.
  Result<std::optional<std::span<uint8_t>>> Next();
  // Takes the first `n` bytes (a record Next gave).
  void Take(size_t n) { start_ += n; }

  bool Empty() const { return start_ == end_; }
  // The bytes held and not taken, taken out.
  std::vector<uint8_t> TakeAll();

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
};

// A connection's handover of the application bytes it opened and did not hand out yet: `plain`
// (a view of opened bytes, usually inside the buffer) copied out, and left empty.
std::vector<uint8_t> TakeOpened(std::span<const uint8_t>& plain);

}  // namespace tarsel::component::tls::engine
