#pragma once
// The frames of the two stream multiplexers a carrier may speak, turned into one set of events
// so that a session handles both the same way.
//
// smux (versions 1 and 2): 8-byte header: version, command, length (u16 little-endian),
// stream id (u32 little-endian). Commands: SYN opens, FIN ends, PSH carries data, NOP keeps
// alive, UPD (version 2 only) tells how much of a stream the peer consumed and its window.
// yamux: 12-byte header, big-endian: version 0, type (data, window update, ping, go away),
// flags (SYN, ACK, FIN, RST), stream id, length. A data frame's length is its payload; for the
// other types it is a value (window delta, ping opaque, go-away code).
// Sudoku: 9-byte header, big-endian: type (1 open, 2 data, 3 close, 4 reset), stream id,
// length. An open carries the opener's payload (the target), a reset its reason; data on id 0
// is the keep-alive. No windows: a slow reader is held back by the session buffer alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/layer/frame_buffer.h"

namespace tarsel::transport::mux {

enum class Framing { kSmuxV1, kSmuxV2, kYamux, kSudoku };

// The framing has per-stream flow credit (window updates).
inline bool HasWindows(Framing f) {
  return f == Framing::kSmuxV2 || f == Framing::kYamux;
}

struct Frame {
  enum class Kind {
    kOpen,    // a new stream (may carry data: yamux)
    kData,    // payload for the stream
    kFin,     // the peer's half of the stream ended (may follow data: yamux)
    kReset,   // the stream was abandoned
    kWindow,  // flow credit: value = yamux delta, or smux consumed with `window`
    kPing,    // keep-alive; `ack` for an answer (yamux), value = opaque
    kGoAway,  // no new streams; value = code
    kNop,     // smux keep-alive
  };
  Kind kind = Kind::kNop;
  uint32_t stream = 0;
  uint32_t value = 0;
  uint32_t window = 0;  // smux version 2: the peer's window with kWindow
  bool ack = false;     // yamux: ACK flag (stream accepted, or ping answer)
  bool fin = false;     // yamux: FIN flag on an open, data or window frame
  std::vector<uint8_t> payload;
};

inline constexpr size_t kSmuxHeaderSize = 8;
inline constexpr size_t kYamuxHeaderSize = 12;
inline constexpr size_t kSudokuHeaderSize = 9;
// Largest Sudoku frame payload either side accepts; a stream write sends at most half.
inline constexpr size_t kSudokuMaxPayload = 256u << 10;
inline constexpr size_t kSudokuMaxWrite = 128u << 10;
size_t HeaderSize(Framing f);

// Incremental reader: Feed whatever the carrier gave, then take frames with Next until it has
// none; a frame cut between two reads is completed by the next Feed. A protocol fault is
// sticky: Failed() says why and no more frames come.
class FrameReader : public layer::FrameBuffer {
 public:
  // `max_payload` bounds a single frame's payload (larger is a fault).
  FrameReader(Framing framing, size_t max_payload);

  std::optional<Frame> Next();

 private:
  std::optional<Frame> NextSmux();
  std::optional<Frame> NextYamux();
  std::optional<Frame> NextSudoku();

  Framing framing_;
  size_t max_payload_;
};

// Encoders: each gives one whole frame. `payload` goes only with data frames.
// Sudoku: `payload` goes with the open (the target); the others ignore it.
std::vector<uint8_t> EncodeOpen(Framing f, uint32_t stream, uint32_t window_delta = 0,
                                std::span<const uint8_t> payload = {});
// yamux: the first frame of an accepted stream carries ACK; pass `ack` for it.
std::vector<uint8_t> EncodeData(Framing f, uint32_t stream, std::span<const uint8_t> payload,
                                bool ack = false);
std::vector<uint8_t> EncodeFin(Framing f, uint32_t stream);
// yamux: RST; smux has no reset and ends the stream with FIN; Sudoku: a reset with `reason`
// ("reset" when empty) followed by a close.
std::vector<uint8_t> EncodeReset(Framing f, uint32_t stream, std::string_view reason = {});
// yamux: window delta in `value`; smux v2: consumed in `value`, the window in `window`.
std::vector<uint8_t> EncodeWindow(Framing f, uint32_t stream, uint32_t value, uint32_t window,
                                  bool ack = false);
// yamux ping (or its answer); smux NOP; Sudoku: empty data on stream 0.
std::vector<uint8_t> EncodePing(Framing f, uint32_t opaque, bool ack);
// yamux only; smux has no go-away (empty result).
std::vector<uint8_t> EncodeGoAway(Framing f, uint32_t code);

}  // namespace tarsel::transport::mux
