#include "component/tls/engine/record_buffer.h"

#include <cstring>

#include "component/tls/engine/record.h"

namespace tarsel::component::tls::engine {

namespace {

// Several records per read from the stream below: a bulk transfer then takes one receive call
// for a few records, not one or two per record.
constexpr size_t kCapacity = 64 * 1024;
// The least room a read gets: one largest record.
constexpr size_t kRecordRoom = kRecordHeader + kMaxCiphertext;

}  // namespace

std::span<uint8_t> RecordBuffer::Room() {
  if (!data_) {
    data_ = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
    capacity_ = kCapacity;
  }
  if (start_ == end_) start_ = end_ = 0;
  // Room is asked for only while no whole record is held, so less than one record moves.
  if (capacity_ - end_ < kRecordRoom && start_ > 0) {
    std::memmove(data_.get(), data_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  return {data_.get() + end_, capacity_ - end_};
}

Result<std::optional<std::span<uint8_t>>> RecordBuffer::Next() {
  const std::span<uint8_t> held(data_.get() + start_, end_ - start_);
  auto size = RecordSize(held);
  if (!size) return size.error();
  if (!*size) return std::optional<std::span<uint8_t>>();
  return std::optional<std::span<uint8_t>>(held.first(**size));
}

std::vector<uint8_t> RecordBuffer::TakeAll() {
  std::vector<uint8_t> out(data_.get() + start_, data_.get() + end_);
  start_ = end_ = 0;
  return out;
}

std::vector<uint8_t> TakeOpened(std::span<const uint8_t>& plain) {
  std::vector<uint8_t> out(plain.begin(), plain.end());
  plain = {};
  return out;
}

}  // namespace tarsel::component::tls::engine
