/*
 * Translates between the bytes of a packet payload and a list of Frame values. Reading goes
 * through one WireReader: ParseFrames takes a type varint, and ReadFrame consumes that frame's
 * fields from the same reader, which leaves it at the next type. Writing goes the other way:
 * AppendFrame visits the variant with a Writer that appends to the caller's vector. The two sides
 * mirror each other field by field, so a change to one frame's layout has to be made in both.
 */
#include "transport/quic/frame.h"

#include <algorithm>

#include "transport/quic/packet_header.h"
#include "transport/quic/transport_error.h"
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

namespace {

// Copies the bytes into the frame, so fixed-size fields such as the reset token stay valid without
// the packet buffer, unlike the span fields.
template <size_t N>
bool ReadArray(WireReader& r, std::array<uint8_t, N>& out) {
  std::span<const uint8_t> bytes;
  if (!r.Bytes(N, bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

// Turns the relative wire form into absolute, inclusive ranges. The count leaves out the first
// range, so a successful read yields count + 1 ranges and never an empty list, which Writer
// depends on.
bool ReadAck(WireReader& r, bool ecn, AckFrame& ack) {
  uint64_t largest, count, first;
  if (!r.Varint(largest) || !r.Varint(ack.ack_delay) || !r.Varint(count) || !r.Varint(first)) {
    return false;
  }
  // The first range is sent as a distance below largest; a greater distance would wrap below
  // packet number 0.
  if (first > largest) return false;
  // Each further range needs at least two bytes: a count beyond that is a lie, not a reason to
  // reserve memory.
  if (count > r.Left() / 2) return false;
  // Largest 10 with a first range of 5 becomes 5 to 10, six packets.
  ack.ranges.push_back({largest - first, largest});
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t gap, length;
    if (!r.Varint(gap) || !r.Varint(length)) return false;
    // Taken by value, because the push_back below may reallocate the vector. A varint is at most
    // 2^62 - 1, so gap + 2 cannot wrap.
    const uint64_t previous_smallest = ack.ranges.back().smallest;
    // The next largest is previous_smallest - gap - 2 and must not go below length.
    if (previous_smallest < gap + 2 || previous_smallest - gap - 2 < length) return false;
    // The gap is one less than the count of missing numbers. After 18 to 20, a gap of 1 skips 17
    // and 16 and lands on 15; a length of 5 then gives 10 to 15. Two ranges therefore have at
    // least one missing number between them.
    const uint64_t next_largest = previous_smallest - gap - 2;
    ack.ranges.push_back({next_largest - length, next_largest});
  }
  ack.has_ecn = ecn;
  if (ecn && (!r.Varint(ack.ect0) || !r.Varint(ack.ect1) || !r.Varint(ack.ecn_ce))) return false;
  return true;
}

// One frame after its type; false when malformed.
bool ReadFrame(WireReader& r, uint64_t type, Frame& frame) {
  // The eight STREAM types are handled after the switch, since their low three bits are flags.
  switch (type) {
    case 0x00: {
      // The type byte already consumed is the 1 that length starts from, so three zero bytes give
      // a length of 3.
      PaddingFrame f;
      uint8_t b;
      // Padding runs are read in one go; a non-zero byte starts the next frame.
      while (!r.Empty()) {
        // Looks ahead on a copy of the reader: a non-zero byte must stay unread, because
        // ParseFrames takes it as the next type.
        WireReader peek = r;
        if (!peek.Byte(b) || b != 0) break;
        r.Byte(b);
        ++f.length;
      }
      frame = f;
      return true;
    }
    case 0x01:
      frame = PingFrame{};
      return true;
    case 0x02:
    case 0x03: {
      AckFrame f;
      if (!ReadAck(r, type == 0x03, f)) return false;
      frame = std::move(f);
      return true;
    }
    case 0x04: {
      ResetStreamFrame f;
      if (!r.Varint(f.stream_id) || !r.Varint(f.error_code) || !r.Varint(f.final_size)) {
        return false;
      }
      frame = f;
      return true;
    }
    case 0x05: {
      StopSendingFrame f;
      if (!r.Varint(f.stream_id) || !r.Varint(f.error_code)) return false;
      frame = f;
      return true;
    }
    case 0x06: {
      CryptoFrame f;
      if (!r.Varint(f.offset) || !r.VarintBytes(f.data)) return false;
      // The end of the data must itself fit a varint: offset 2^62 - 1 with one byte of data is
      // refused. Both terms are far enough below 2^64 that the sum does not wrap.
      if (f.offset + f.data.size() > kMaxVarint) return false;
      frame = f;
      return true;
    }
    case 0x07: {
      NewTokenFrame f;
      if (!r.VarintBytes(f.token) || f.token.empty()) return false;
      frame = f;
      return true;
    }
    case 0x10: {
      MaxDataFrame f;
      if (!r.Varint(f.maximum)) return false;
      frame = f;
      return true;
    }
    case 0x11: {
      MaxStreamDataFrame f;
      if (!r.Varint(f.stream_id) || !r.Varint(f.maximum)) return false;
      frame = f;
      return true;
    }
    case 0x12:
    case 0x13: {
      MaxStreamsFrame f{type == 0x12, 0};
      // Stream ids are varints that spend two bits on the stream's kind, so a larger count would
      // allow ids that cannot be encoded.
      if (!r.Varint(f.maximum) || f.maximum > kMaxStreamCount) return false;
      frame = f;
      return true;
    }
    case 0x14: {
      DataBlockedFrame f;
      if (!r.Varint(f.limit)) return false;
      frame = f;
      return true;
    }
    case 0x15: {
      StreamDataBlockedFrame f;
      if (!r.Varint(f.stream_id) || !r.Varint(f.limit)) return false;
      frame = f;
      return true;
    }
    case 0x16:
    case 0x17: {
      StreamsBlockedFrame f{type == 0x16, 0};
      if (!r.Varint(f.limit) || f.limit > kMaxStreamCount) return false;
      frame = f;
      return true;
    }
    case 0x18: {
      NewConnectionIdFrame f;
      if (!r.Varint(f.sequence) || !r.Varint(f.retire_prior_to) || !r.ShortBytes(f.connection_id) ||
          !ReadArray(r, f.stateless_reset_token)) {
        return false;
      }
      // A frame may retire the ids before its own but not its own, so retire_prior_to equal to
      // sequence passes.
      if (f.retire_prior_to > f.sequence || f.connection_id.empty() ||
          f.connection_id.size() > kMaxConnectionIdLength) {
        return false;
      }
      frame = f;
      return true;
    }
    case 0x19: {
      RetireConnectionIdFrame f;
      if (!r.Varint(f.sequence)) return false;
      frame = f;
      return true;
    }
    case 0x1a: {
      PathChallengeFrame f;
      if (!ReadArray(r, f.data)) return false;
      frame = f;
      return true;
    }
    case 0x1b: {
      PathResponseFrame f;
      if (!ReadArray(r, f.data)) return false;
      frame = f;
      return true;
    }
    case 0x1c:
    case 0x1d: {
      ConnectionCloseFrame f;
      f.application = type == 0x1d;
      if (!r.Varint(f.error_code)) return false;
      // Only the transport form, 0x1c, carries a frame type; for 0x1d the field keeps its default
      // of 0.
      if (!f.application && !r.Varint(f.frame_type)) return false;
      if (!r.VarintBytes(f.reason)) return false;
      frame = f;
      return true;
    }
    case 0x1e:
      frame = HandshakeDoneFrame{};
      return true;
    case 0x30:
    case 0x31: {
      DatagramFrame f;
      if (type == 0x31) {
        if (!r.VarintBytes(f.data)) return false;
      } else {
        // Without a length the data is whatever remains, possibly nothing. This empties the reader
        // and so ends the loop in ParseFrames.
        r.Bytes(r.Left(), f.data);
        f.to_packet_end = true;
      }
      frame = f;
      return true;
    }
    default:
      break;
  }
  // The low bits say which fields follow: 0x04 an offset, 0x02 a length, 0x01 marks the end of the
  // stream. Type 0x0e thus has an offset and a length but no fin.
  if (type >= 0x08 && type <= 0x0f) {
    StreamFrame f;
    const bool has_offset = type & 0x04;
    const bool has_length = type & 0x02;
    f.fin = type & 0x01;
    if (!r.Varint(f.stream_id)) return false;
    if (has_offset && !r.Varint(f.offset)) return false;
    if (has_length) {
      if (!r.VarintBytes(f.data)) return false;
    } else {
      r.Bytes(r.Left(), f.data);
      // Remembered so that Writer leaves the length out again.
      f.to_packet_end = true;
    }
    if (f.offset + f.data.size() > kMaxVarint) return false;
    frame = f;
    return true;
  }
  // Nothing says how long an unknown frame is, so the bytes after it cannot be read either.
  return false;  // unknown frame type
}

// Visitor with one overload per alternative of Frame: std::visit does not compile if a new
// alternative has none. It checks no values itself.
struct Writer {
  std::vector<uint8_t>& out;

  void operator()(const PaddingFrame& f) { out.insert(out.end(), f.length, 0); }
  void operator()(const PingFrame&) { out.push_back(0x01); }
  // Needs at least one range, in descending order with a missing number between neighbours;
  // otherwise front() has nothing to return or the unsigned subtractions wrap.
  void operator()(const AckFrame& f) {
    AppendVarint(out, f.has_ecn ? 0x03 : 0x02);
    AppendVarint(out, f.ranges.front().largest);
    AppendVarint(out, f.ack_delay);
    AppendVarint(out, f.ranges.size() - 1);
    AppendVarint(out, f.ranges.front().largest - f.ranges.front().smallest);
    for (size_t i = 1; i < f.ranges.size(); ++i) {
      // Inverse of the step in ReadAck: 18 to 20 followed by 10 to 15 writes gap 18 - 15 - 2 = 1
      // and length 5.
      AppendVarint(out, f.ranges[i - 1].smallest - f.ranges[i].largest - 2);
      AppendVarint(out, f.ranges[i].largest - f.ranges[i].smallest);
    }
    if (f.has_ecn) {
      AppendVarint(out, f.ect0);
      AppendVarint(out, f.ect1);
      AppendVarint(out, f.ecn_ce);
    }
  }
  void operator()(const ResetStreamFrame& f) {
    Varints(0x04, {f.stream_id, f.error_code, f.final_size});
  }
  void operator()(const StopSendingFrame& f) { Varints(0x05, {f.stream_id, f.error_code}); }
  void operator()(const CryptoFrame& f) {
    Varints(0x06, {f.offset, f.data.size()});
    AppendBytes(out, f.data);
  }
  void operator()(const NewTokenFrame& f) {
    Varints(0x07, {f.token.size()});
    AppendBytes(out, f.token);
  }
  void operator()(const StreamFrame& f) {
    // Offset 0 is left out, as the reader defaults to it. Offset 64 with a length and fin gives
    // 0x08 | 0x04 | 0x02 | 0x01 = 0x0f.
    const uint64_t type =
        0x08 | (f.offset ? 0x04 : 0) | (f.to_packet_end ? 0 : 0x02) | (f.fin ? 0x01 : 0);
    AppendVarint(out, type);
    AppendVarint(out, f.stream_id);
    if (f.offset) AppendVarint(out, f.offset);
    // With no length written, anything appended after this frame would be read back as its data.
    if (!f.to_packet_end) AppendVarint(out, f.data.size());
    AppendBytes(out, f.data);
  }
  void operator()(const MaxDataFrame& f) { Varints(0x10, {f.maximum}); }
  void operator()(const MaxStreamDataFrame& f) { Varints(0x11, {f.stream_id, f.maximum}); }
  void operator()(const MaxStreamsFrame& f) { Varints(f.bidirectional ? 0x12 : 0x13, {f.maximum}); }
  void operator()(const DataBlockedFrame& f) { Varints(0x14, {f.limit}); }
  void operator()(const StreamDataBlockedFrame& f) { Varints(0x15, {f.stream_id, f.limit}); }
  void operator()(const StreamsBlockedFrame& f) {
    Varints(f.bidirectional ? 0x16 : 0x17, {f.limit});
  }
  void operator()(const NewConnectionIdFrame& f) {
    Varints(0x18, {f.sequence, f.retire_prior_to});
    // This length is one plain byte rather than a varint.
    out.push_back(static_cast<uint8_t>(f.connection_id.size()));
    AppendBytes(out, f.connection_id);
    AppendBytes(out, f.stateless_reset_token);
  }
  void operator()(const RetireConnectionIdFrame& f) { Varints(0x19, {f.sequence}); }
  void operator()(const PathChallengeFrame& f) {
    // A type below 0x40 is a single byte as a varint too, so push_back and AppendVarint write the
    // same.
    out.push_back(0x1a);
    AppendBytes(out, f.data);
  }
  void operator()(const PathResponseFrame& f) {
    out.push_back(0x1b);
    AppendBytes(out, f.data);
  }
  void operator()(const ConnectionCloseFrame& f) {
    if (f.application) {
      Varints(0x1d, {f.error_code});
    } else {
      Varints(0x1c, {f.error_code, f.frame_type});
    }
    AppendVarint(out, f.reason.size());
    AppendBytes(out, f.reason);
  }
  void operator()(const HandshakeDoneFrame&) { out.push_back(0x1e); }
  void operator()(const DatagramFrame& f) {
    if (f.to_packet_end) {
      out.push_back(0x30);
    } else {
      Varints(0x31, {f.data.size()});
    }
    AppendBytes(out, f.data);
  }

  // The order of the values is their order on the wire.
  void Varints(uint64_t type, std::initializer_list<uint64_t> values) {
    AppendVarint(out, type);
    for (uint64_t v : values)
      AppendVarint(out, v);
  }
};

}  // namespace

// Stops at the first bad frame and drops those already read. Each round consumes at least the
// type, so the loop ends; an empty payload gives an empty list.
Result<std::vector<Frame>> ParseFrames(std::span<const uint8_t> payload) {
  std::vector<Frame> frames;
  WireReader r(payload);
  while (!r.Empty()) {
    uint64_t type;
    if (!r.Varint(type)) return ErrFrameEncoding;
    Frame frame;
    if (!ReadFrame(r, type, frame)) return ErrFrameEncoding;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Never clears out, so repeated calls build up one payload.
void AppendFrame(std::vector<uint8_t>& out, const Frame& frame) {
  std::visit(Writer{out}, frame);
}

// Names the exceptions, so an alternative added to Frame counts as ack-eliciting unless it is
// listed here.
bool IsAckEliciting(const Frame& frame) {
  return !std::holds_alternative<AckFrame>(frame) && !std::holds_alternative<PaddingFrame>(frame) &&
         !std::holds_alternative<ConnectionCloseFrame>(frame);
}

}  // namespace tarsel::transport::quic
