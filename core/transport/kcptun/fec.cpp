/*
 * Adds Reed-Solomon parity to outgoing packets and rebuilds lost data packets on the receiving
 * side. The encoder numbers each packet, keeps a copy of its length and payload, and emits parity
 * once the run has all its data. The decoder works out a packet's run and place from its id, so
 * both ends need the same shard counts. It collects shards per run and rebuilds as soon as enough
 * are present.
 */
#include "transport/kcptun/fec.h"

#include <algorithm>

#include "transport/kcptun/little_endian.h"

namespace tarsel::transport::kcptun {

namespace {

// Runs held at once while waiting for their missing packets.
constexpr size_t kRunsKept = 8;
// No datagram of the peers is longer.
constexpr size_t kMaxShard = 1500;

void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

FecEncoder::FecEncoder(int data, int parity)
    : codec_(data, parity), shard_count_(static_cast<uint32_t>(data + parity)) {
  // The largest multiple of the run length that fits in 32 bits, 4294967287 for 10+3 shards.
  // Wrapping there keeps id % shard_count_ equal to the place in the run.
  wrap_ = 0xffffffffu / shard_count_ * shard_count_;
}

void FecEncoder::Encode(std::span<uint8_t> packet, std::vector<std::vector<uint8_t>>& parity_out) {
  PutLE(packet.data(), next_, 4);
  PutLE(packet.data() + 4, kFecTypeData, 2);
  next_++;
  std::span<uint8_t> shard = packet.subspan(kFecHeaderSize);
  // The length lies inside the coded part, so a rebuilt shard tells how much of it is payload and
  // how much is padding.
  PutLE(shard.data(), static_cast<uint32_t>(shard.size()), 2);
  run_.emplace_back(shard.begin(), shard.end());
  if (static_cast<int>(run_.size()) < codec_.DataShards()) return;

  size_t longest = 0;
  for (const auto& s : run_)
    longest = std::max(longest, s.size());
  std::vector<const uint8_t*> sources;
  for (auto& s : run_) {
    s.resize(longest, 0);
    sources.push_back(s.data());
  }
  std::vector<std::vector<uint8_t>> parity(static_cast<size_t>(codec_.ParityShards()),
                                           std::vector<uint8_t>(kFecHeaderSize + longest));
  std::vector<uint8_t*> targets;
  for (auto& p : parity)
    targets.push_back(p.data() + kFecHeaderSize);
  codec_.Encode(sources, targets, longest);
  for (auto& p : parity) {
    PutLE(p.data(), next_, 4);
    PutLE(p.data() + 4, kFecTypeParity, 2);
    next_ = (next_ + 1) % wrap_;
    parity_out.push_back(std::move(p));
  }
  run_.clear();
}

FecDecoder::FecDecoder(int data, int parity)
    : codec_(data, parity), shard_count_(static_cast<uint32_t>(data + parity)) {}

std::vector<std::vector<uint8_t>> FecDecoder::Decode(std::span<const uint8_t> packet) {
  std::vector<std::vector<uint8_t>> recovered;
  if (packet.size() < kFecHeaderSize + 2 || packet.size() > kFecHeaderSize + kMaxShard) {
    return recovered;
  }
  const uint32_t id = ReadLittleEndian(packet.data(), 4);
  const uint16_t type = static_cast<uint16_t>(ReadLittleEndian(packet.data() + 4, 2));
  const uint32_t index = id % shard_count_;
  const int data = codec_.DataShards();
  // A packet whose type does not fit its place in the run was sent with other shard counts:
  // it cannot be used for rebuilding.
  if ((index < static_cast<uint32_t>(data)) != (type == kFecTypeData)) return recovered;
  const uint32_t start = id - index;
  auto [it, fresh] = runs_.try_emplace(start);
  Run& run = it->second;
  if (fresh) {
    run.shards.resize(shard_count_);
    order_.push_back(start);
    // The run just added is at the back of order_, so it is not the one dropped, and erasing
    // others from a std::map leaves the reference run valid.
    while (order_.size() > kRunsKept) {
      runs_.erase(order_.front());
      order_.pop_front();
    }
  }
  // The size check above leaves at least two bytes per shard, so empty means not yet received and
  // a repeat is dropped.
  if (run.done || !run.shards[index].empty()) return recovered;
  run.shards[index].assign(packet.begin() + kFecHeaderSize, packet.end());
  run.present++;
  if (type == kFecTypeData) run.data_present++;
  if (run.data_present == data) {
    run.done = true;
  } else if (run.present >= data) {
    run.done = true;
    size_t longest = 0;
    for (const auto& s : run.shards)
      longest = std::max(longest, s.size());
    std::vector<const uint8_t*> shards(shard_count_, nullptr);
    std::vector<std::vector<uint8_t>> rebuilt(static_cast<size_t>(data));
    std::vector<uint8_t*> out(shard_count_, nullptr);
    for (uint32_t i = 0; i < shard_count_; ++i) {
      if (!run.shards[i].empty()) {
        run.shards[i].resize(longest, 0);
        shards[i] = run.shards[i].data();
      } else if (i < static_cast<uint32_t>(data)) {
        rebuilt[i].resize(longest);
        out[i] = rebuilt[i].data();
      }
    }
    if (codec_.ReconstructData(shards, out, longest)) {
      for (int i = 0; i < data; ++i) {
        if (!out[i]) continue;
        const uint32_t size = ReadLittleEndian(rebuilt[i].data(), 2);
        if (size < 2 || size > longest) continue;
        recovered.emplace_back(rebuilt[i].begin() + 2, rebuilt[i].begin() + size);
      }
    }
  }
  // The swap releases the shards' memory, while the Run stays in runs_ with done set so that late
  // packets do not start it again.
  if (run.done) {
    for (auto& s : run.shards)
      std::vector<uint8_t>().swap(s);
  }
  return recovered;
}

}  // namespace tarsel::transport::kcptun
