#pragma once
// The virtio-net header that a Linux TUN device opened with IFF_VNET_HDR puts before every
// packet in both directions. It lets the device and the stack hand each other TCP packets of up
// to 64 KiB (the receiver's side cuts them into segments) with the checksum left to the other
// side, so that a bulk transfer costs one packet where it would cost dozens of MTU-sized ones.
#include <cstdint>
#include <cstring>
#include <span>

namespace tarsel::netstack {

struct OffloadHeader {
  static constexpr size_t kSize = 10;
  // flags
  static constexpr uint8_t kNeedsChecksum = 1;  // the checksum field holds the pseudo-header sum
  static constexpr uint8_t kDataValid = 2;      // the checksum was already checked
  // segmentation_type
  static constexpr uint8_t kNone = 0;
  static constexpr uint8_t kTcpV4 = 1;
  static constexpr uint8_t kTcpV6 = 4;

  uint8_t flags = 0;
  uint8_t segmentation_type = kNone;
  uint16_t header_length = 0;    // IP and TCP headers
  uint16_t segment_size = 0;     // payload bytes of each segment
  uint16_t checksum_start = 0;   // where the summed bytes begin
  uint16_t checksum_offset = 0;  // the checksum field, from checksum_start

  // True when the transport checksum need not (or cannot) be checked here.
  bool ChecksumTrusted() const { return (flags & (kNeedsChecksum | kDataValid)) != 0; }

  // The fields are in host order (the device's legacy virtio layout).
  static OffloadHeader Read(std::span<const uint8_t, kSize> in) {
    OffloadHeader h;
    h.flags = in[0];
    h.segmentation_type = in[1];
    std::memcpy(&h.header_length, &in[2], 2);
    std::memcpy(&h.segment_size, &in[4], 2);
    std::memcpy(&h.checksum_start, &in[6], 2);
    std::memcpy(&h.checksum_offset, &in[8], 2);
    return h;
  }
  void Write(std::span<uint8_t, kSize> out) const {
    out[0] = flags;
    out[1] = segmentation_type;
    std::memcpy(&out[2], &header_length, 2);
    std::memcpy(&out[4], &segment_size, 2);
    std::memcpy(&out[6], &checksum_start, 2);
    std::memcpy(&out[8], &checksum_offset, 2);
  }
};

}  // namespace tarsel::netstack
