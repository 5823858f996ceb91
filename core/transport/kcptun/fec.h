#pragma once
// The error-correction layer between KCP and the cipher.
//
// Every datagram carries a 6-byte header: a sequence id (u32 little-endian) and a type (u16:
// 0xf1 data, 0xf2 parity). A data packet goes on with a u16 length (its own two bytes plus the
// KCP bytes) and the KCP bytes. Each run of `data` data packets (ids counted together with the
// parity ones) is followed by `parity` parity packets, the Reed-Solomon code of the data
// packets' length-and-KCP parts padded with zeros to the longest. Any `data` packets of a run
// rebuild its lost data packets.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "transport/kcptun/reed_solomon.h"

namespace tarsel::transport::kcptun {

inline constexpr size_t kFecHeaderSize = 6;
// The header and the length of a data packet: what FEC puts in front of KCP bytes.
inline constexpr size_t kFecDataOverhead = kFecHeaderSize + 2;
inline constexpr uint16_t kFecTypeData = 0xf1;
inline constexpr uint16_t kFecTypeParity = 0xf2;

class FecEncoder {
 public:
  FecEncoder(int data, int parity);
  // `packet` is kFecDataOverhead bytes of room then the KCP bytes; fills the room. Once a run
  // is complete, its parity packets (header and code) are appended to `parity_out`.
  void Encode(std::span<uint8_t> packet, std::vector<std::vector<uint8_t>>& parity_out);

 private:
  ReedSolomon codec_;
  uint32_t shard_count_;
  uint32_t wrap_;  // ids wrap here, a multiple of the run length
  uint32_t next_ = 0;
  std::vector<std::vector<uint8_t>> run_;  // length-and-KCP parts of this run's data packets
};

class FecDecoder {
 public:
  FecDecoder(int data, int parity);
  // Takes one datagram's FEC packet (header first). Returns the KCP bytes of data packets it
  // lets rebuild; the caller hands a data packet's own KCP bytes to KCP itself.
  std::vector<std::vector<uint8_t>> Decode(std::span<const uint8_t> packet);

 private:
  struct Run {
    std::vector<std::vector<uint8_t>> shards;
    int present = 0;
    int data_present = 0;
    bool done = false;
  };
  ReedSolomon codec_;
  uint32_t shard_count_;
  std::map<uint32_t, Run> runs_;
  std::deque<uint32_t> order_;  // run starts by arrival, to forget the oldest
};

}  // namespace tarsel::transport::kcptun
