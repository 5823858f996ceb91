#pragma once
// Packet numbers travel truncated to 1-4 bytes; the sender picks a length that lets the peer
// recover the full number, the receiver picks the candidate closest to the one it expects.
#include <cstddef>
#include <cstdint>

namespace tarsel::component::quic_wire {

// Bytes needed to send `full_pn` when the peer has acknowledged up to `largest_acked`
// (-1 when nothing was acknowledged yet).
size_t PacketNumberLength(uint64_t full_pn, int64_t largest_acked);

// The full packet number from `truncated` (`length` bytes) given the largest number received
// so far in this space (-1 when none).
uint64_t DecodePacketNumber(int64_t largest_pn, uint64_t truncated, size_t length);

}  // namespace tarsel::component::quic_wire
