#include "transport/mux/frame.h"

#include <boost/endian/conversion.hpp>
#include <cstring>
#include <string>

namespace tarsel::transport::mux {

namespace {

namespace endian = boost::endian;

enum SmuxCommand : uint8_t { kSyn = 0, kFin = 1, kPsh = 2, kNop = 3, kUpd = 4 };
enum YamuxType : uint8_t { kTypeData = 0, kTypeWindow = 1, kTypePing = 2, kTypeGoAway = 3 };
enum YamuxFlag : uint16_t { kFlagSyn = 1, kFlagAck = 2, kFlagFin = 4, kFlagRst = 8 };
enum SudokuType : uint8_t { kSudokuOpen = 1, kSudokuData = 2, kSudokuClose = 3, kSudokuReset = 4 };

uint8_t SmuxVersion(Framing f) {
  return f == Framing::kSmuxV2 ? 2 : 1;
}

std::vector<uint8_t> Smux(Framing f, uint8_t cmd, uint32_t stream,
                          std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> out(kSmuxHeaderSize + payload.size());
  out[0] = SmuxVersion(f);
  out[1] = cmd;
  endian::store_little_u16(out.data() + 2, static_cast<uint16_t>(payload.size()));
  endian::store_little_u32(out.data() + 4, stream);
  if (!payload.empty()) std::memcpy(out.data() + kSmuxHeaderSize, payload.data(), payload.size());
  return out;
}

std::vector<uint8_t> Yamux(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length,
                           std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> out(kYamuxHeaderSize + payload.size());
  out[0] = 0;
  out[1] = type;
  endian::store_big_u16(out.data() + 2, flags);
  endian::store_big_u32(out.data() + 4, stream);
  endian::store_big_u32(out.data() + 8, length);
  if (!payload.empty()) std::memcpy(out.data() + kYamuxHeaderSize, payload.data(), payload.size());
  return out;
}

std::vector<uint8_t> Sudoku(uint8_t type, uint32_t stream, std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> out(kSudokuHeaderSize + payload.size());
  out[0] = type;
  endian::store_big_u32(out.data() + 1, stream);
  endian::store_big_u32(out.data() + 5, static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(out.data() + kSudokuHeaderSize, payload.data(), payload.size());
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

size_t HeaderSize(Framing f) {
  switch (f) {
    case Framing::kYamux:
      return kYamuxHeaderSize;
    case Framing::kSudoku:
      return kSudokuHeaderSize;
    default:
      return kSmuxHeaderSize;
  }
}

FrameReader::FrameReader(Framing framing, size_t max_payload)
    : framing_(framing), max_payload_(max_payload) {}

std::optional<Frame> FrameReader::Next() {
  if (!fault_.empty()) return std::nullopt;
  if (framing_ == Framing::kSudoku) return NextSudoku();
  return framing_ == Framing::kYamux ? NextYamux() : NextSmux();
}

std::optional<Frame> FrameReader::NextSudoku() {
  if (Pending() < kSudokuHeaderSize) return std::nullopt;
  const uint8_t* h = buf_.data() + at_;
  const uint8_t type = h[0];
  const uint32_t stream = endian::load_big_u32(h + 1);
  const uint32_t length = endian::load_big_u32(h + 5);
  if (length > max_payload_) {
    Fail("invalid mux frame length: " + std::to_string(length));
    return std::nullopt;
  }
  if (type < kSudokuOpen || type > kSudokuReset) {
    Fail("unknown mux frame type: " + std::to_string(type));
    return std::nullopt;
  }
  if (Pending() < kSudokuHeaderSize + length) return std::nullopt;
  const uint8_t* body = h + kSudokuHeaderSize;
  Frame f;
  f.stream = stream;
  f.payload.assign(body, body + length);
  switch (type) {
    case kSudokuOpen:
      f.kind = Frame::Kind::kOpen;
      break;
    case kSudokuData:
      // Empty data, on id 0 above all, is the keep-alive.
      f.kind = stream == 0 || length == 0 ? Frame::Kind::kNop : Frame::Kind::kData;
      break;
    case kSudokuClose:
      f.kind = Frame::Kind::kFin;
      f.payload.clear();
      break;
    default:
      f.kind = Frame::Kind::kReset;
      break;
  }
  at_ += kSudokuHeaderSize + length;
  return f;
}

std::optional<Frame> FrameReader::NextSmux() {
  if (Pending() < kSmuxHeaderSize) return std::nullopt;
  const uint8_t* h = buf_.data() + at_;
  if (h[0] != SmuxVersion(framing_)) {
    Fail("invalid protocol version");
    return std::nullopt;
  }
  const uint16_t length = endian::load_little_u16(h + 2);
  const uint32_t stream = endian::load_little_u32(h + 4);
  if (length > max_payload_) {
    Fail("frame too large");
    return std::nullopt;
  }
  if (Pending() < kSmuxHeaderSize + length) return std::nullopt;
  const uint8_t* body = h + kSmuxHeaderSize;
  Frame f;
  f.stream = stream;
  switch (h[1]) {
    case kSyn:
      f.kind = Frame::Kind::kOpen;
      break;
    case kFin:
      f.kind = Frame::Kind::kFin;
      break;
    case kPsh:
      f.kind = Frame::Kind::kData;
      f.payload.assign(body, body + length);
      break;
    case kNop:
      f.kind = Frame::Kind::kNop;
      break;
    case kUpd:
      if (framing_ != Framing::kSmuxV2 || length != 8) {
        Fail("invalid update frame");
        return std::nullopt;
      }
      f.kind = Frame::Kind::kWindow;
      f.value = endian::load_little_u32(body);
      f.window = endian::load_little_u32(body + 4);
      break;
    default:
      Fail("invalid command");
      return std::nullopt;
  }
  at_ += kSmuxHeaderSize + length;
  return f;
}

std::optional<Frame> FrameReader::NextYamux() {
  if (Pending() < kYamuxHeaderSize) return std::nullopt;
  const uint8_t* h = buf_.data() + at_;
  if (h[0] != 0) {
    Fail("invalid protocol version");
    return std::nullopt;
  }
  const uint8_t type = h[1];
  const uint16_t flags = endian::load_big_u16(h + 2);
  const uint32_t stream = endian::load_big_u32(h + 4);
  const uint32_t length = endian::load_big_u32(h + 8);
  size_t body = 0;
  if (type == kTypeData) {
    if (length > max_payload_) {
      Fail("frame too large");
      return std::nullopt;
    }
    body = length;
  } else if (type > kTypeGoAway) {
    Fail("invalid frame type");
    return std::nullopt;
  }
  if (Pending() < kYamuxHeaderSize + body) return std::nullopt;
  Frame f;
  f.stream = stream;
  f.ack = (flags & kFlagAck) != 0;
  f.fin = (flags & kFlagFin) != 0;
  switch (type) {
    case kTypeData:
    case kTypeWindow:
      if (type == kTypeData) {
        f.payload.assign(h + kYamuxHeaderSize, h + kYamuxHeaderSize + body);
      } else {
        f.value = length;
      }
      if (flags & kFlagSyn) {
        f.kind = Frame::Kind::kOpen;
      } else if (flags & kFlagRst) {
        f.kind = Frame::Kind::kReset;
      } else {
        f.kind = type == kTypeData ? Frame::Kind::kData : Frame::Kind::kWindow;
      }
      break;
    case kTypePing:
      f.kind = Frame::Kind::kPing;
      f.value = length;
      break;
    default:
      f.kind = Frame::Kind::kGoAway;
      f.value = length;
      break;
  }
  at_ += kYamuxHeaderSize + body;
  return f;
}

std::vector<uint8_t> EncodeOpen(Framing f, uint32_t stream, uint32_t window_delta,
                                std::span<const uint8_t> payload) {
  if (f == Framing::kSudoku) return Sudoku(kSudokuOpen, stream, payload);
  if (f == Framing::kYamux) return Yamux(kTypeWindow, kFlagSyn, stream, window_delta);
  return Smux(f, kSyn, stream);
}

std::vector<uint8_t> EncodeData(Framing f, uint32_t stream, std::span<const uint8_t> payload,
                                bool ack) {
  if (f == Framing::kSudoku) return Sudoku(kSudokuData, stream, payload);
  if (f == Framing::kYamux)
    return Yamux(kTypeData, ack ? kFlagAck : 0, stream, static_cast<uint32_t>(payload.size()),
                 payload);
  return Smux(f, kPsh, stream, payload);
}

std::vector<uint8_t> EncodeFin(Framing f, uint32_t stream) {
  if (f == Framing::kSudoku) return Sudoku(kSudokuClose, stream);
  if (f == Framing::kYamux) return Yamux(kTypeWindow, kFlagFin, stream, 0);
  return Smux(f, kFin, stream);
}

std::vector<uint8_t> EncodeReset(Framing f, uint32_t stream, std::string_view reason) {
  if (f == Framing::kSudoku) {
    auto out = Sudoku(kSudokuReset, stream, Bytes(reason.empty() ? "reset" : reason));
    auto close = Sudoku(kSudokuClose, stream);
    out.insert(out.end(), close.begin(), close.end());
    return out;
  }
  if (f == Framing::kYamux) return Yamux(kTypeWindow, kFlagRst, stream, 0);
  return Smux(f, kFin, stream);
}

std::vector<uint8_t> EncodeWindow(Framing f, uint32_t stream, uint32_t value, uint32_t window,
                                  bool ack) {
  if (f == Framing::kYamux) return Yamux(kTypeWindow, ack ? kFlagAck : 0, stream, value);
  uint8_t body[8];
  endian::store_little_u32(body, value);
  endian::store_little_u32(body + 4, window);
  return Smux(f, kUpd, stream, body);
}

std::vector<uint8_t> EncodePing(Framing f, uint32_t opaque, bool ack) {
  if (f == Framing::kSudoku) return Sudoku(kSudokuData, 0);
  if (f == Framing::kYamux) return Yamux(kTypePing, ack ? kFlagAck : kFlagSyn, 0, opaque);
  return Smux(f, kNop, 0);
}

std::vector<uint8_t> EncodeGoAway(Framing f, uint32_t code) {
  if (f == Framing::kYamux) return Yamux(kTypeGoAway, 0, 0, code);
  return {};
}

}  // namespace tarsel::transport::mux
