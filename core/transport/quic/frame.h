#pragma once
// The frames of QUIC packets, and DATAGRAM. Parsed byte strings (stream data, tokens, reasons)
// point into the packet they came from: the packet buffer must outlive the frame.
#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::quic {

struct PaddingFrame {
  size_t length = 1;  // consecutive PADDING bytes
};
struct PingFrame {};
struct AckRange {
  uint64_t smallest;
  uint64_t largest;
};
struct AckFrame {
  // Descending and disjoint; the first holds the largest acknowledged number.
  std::vector<AckRange> ranges;
  uint64_t ack_delay = 0;  // in the sender's ack-delay-exponent units
  bool has_ecn = false;
  uint64_t ect0 = 0, ect1 = 0, ecn_ce = 0;
};
struct ResetStreamFrame {
  uint64_t stream_id, error_code, final_size;
};
struct StopSendingFrame {
  uint64_t stream_id, error_code;
};
struct CryptoFrame {
  uint64_t offset;
  std::span<const uint8_t> data;
};
struct NewTokenFrame {
  std::span<const uint8_t> token;
};
struct StreamFrame {
  uint64_t stream_id;
  uint64_t offset = 0;
  std::span<const uint8_t> data;
  bool fin = false;
  // Whether the data runs to the end of the packet (no Length field); only the last frame of a
  // packet may.
  bool to_packet_end = false;
};
struct MaxDataFrame {
  uint64_t maximum;
};
struct MaxStreamDataFrame {
  uint64_t stream_id, maximum;
};
struct MaxStreamsFrame {
  bool bidirectional;
  uint64_t maximum;
};
struct DataBlockedFrame {
  uint64_t limit;
};
struct StreamDataBlockedFrame {
  uint64_t stream_id, limit;
};
struct StreamsBlockedFrame {
  bool bidirectional;
  uint64_t limit;
};
struct NewConnectionIdFrame {
  uint64_t sequence, retire_prior_to;
  std::span<const uint8_t> connection_id;
  std::array<uint8_t, 16> stateless_reset_token;
};
struct RetireConnectionIdFrame {
  uint64_t sequence;
};
struct PathChallengeFrame {
  std::array<uint8_t, 8> data;
};
struct PathResponseFrame {
  std::array<uint8_t, 8> data;
};
struct ConnectionCloseFrame {
  bool application;  // 0x1d: closed by the application, no frame type
  uint64_t error_code;
  uint64_t frame_type = 0;  // the frame that caused a transport error
  std::span<const uint8_t> reason;
};
struct HandshakeDoneFrame {};
struct DatagramFrame {
  std::span<const uint8_t> data;
  bool to_packet_end = false;
};

using Frame =
    std::variant<PaddingFrame, PingFrame, AckFrame, ResetStreamFrame, StopSendingFrame, CryptoFrame,
                 NewTokenFrame, StreamFrame, MaxDataFrame, MaxStreamDataFrame, MaxStreamsFrame,
                 DataBlockedFrame, StreamDataBlockedFrame, StreamsBlockedFrame,
                 NewConnectionIdFrame, RetireConnectionIdFrame, PathChallengeFrame,
                 PathResponseFrame, ConnectionCloseFrame, HandshakeDoneFrame, DatagramFrame>;

// Every frame of a packet payload, or ErrFrameEncoding (with a malformed, truncated or unknown
// frame, or one whose values break the protocol's limits).
Result<std::vector<Frame>> ParseFrames(std::span<const uint8_t> payload);

// Appends the frame's encoding. The caller keeps values within the protocol's limits.
void AppendFrame(std::vector<uint8_t>& out, const Frame& frame);

// Whether a frame counts for acknowledgement (anything but ACK, PADDING, CONNECTION_CLOSE).
bool IsAckEliciting(const Frame& frame);

}  // namespace tarsel::transport::quic
