#include "transport/vmess/websocket_conn.h"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstring>

#include "common/pool/allocator.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;
namespace pool = common::pool;

const Error kErrControlFrameTooLong = Error::New("websocket error: control frame too long");

namespace {

uint32_t NewMaskKey() {
  uint32_t key = 0;
  // The key only has to be unpredictable to scripts on the path; a failure leaves a fixed key,
  // which still frames correctly.
  (void)RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key);
  return key;
}

// The error that ends reading after the peer's close frame: it counts as the end of the stream.
Error PeerClosed(std::span<const uint8_t> payload) {
  int code = 1005;  // no status received
  std::string reason;
  if (payload.size() >= 2) {
    code = (payload[0] << 8) | payload[1];
    reason.assign(payload.begin() + 2, payload.end());
  }
  return Errorf("websocket: close %d %s: %w", code, reason, nc::kEOF);
}

}  // namespace

WebsocketConn::WebsocketConn(nc::ConnPtr inner, WebsocketSide side)
    : LayerConn(std::move(inner)), side_(side) {}

nc::Task<Error> WebsocketConn::ReadHeader() {
  for (;;) {
    const size_t need = header_have_ < 2 ? 2 : FrameHeaderSize(header_[0], header_[1]);
    if (header_have_ == need) break;
    nc::IoResult r =
        co_await inner_->Read(std::span(header_).subspan(header_have_, need - header_have_));
    header_have_ += r.n;
    if (r.err) co_return r.err;
  }
  frame_ = ParseFrameHeader(std::span(header_).first(header_have_));
  header_have_ = 0;
  frame_read_ = 0;
  if (frame_.IsControl()) {
    if (frame_.length > kMaxControlPayload) co_return kErrControlFrameTooLong;
    control_.clear();
    place_ = Place::kControl;
  } else if (frame_.opcode == kOpContinuation || frame_.opcode == kOpText ||
             frame_.opcode == kOpBinary) {
    place_ = Place::kData;
  } else {
    place_ = Place::kSkip;
  }
  co_return Error{};
}

nc::Task<Error> WebsocketConn::ReadControl() {
  while (control_.size() < frame_.length) {
    std::array<uint8_t, kMaxControlPayload> chunk;
    nc::IoResult r = co_await inner_->Read(std::span(chunk).first(frame_.length - control_.size()));
    control_.insert(control_.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) co_return r.err;
  }
  place_ = Place::kHeader;
  if (frame_.mask) MaskAt(*frame_.mask, 0, control_);
  switch (frame_.opcode) {
    case kOpPing:
      co_return co_await SendControl(kOpPong, control_);
    case kOpClose: {
      const Error closed = PeerClosed(control_);
      // Answered with a close frame as the protocol asks; the answer may fail on a gone peer.
      const std::array<uint8_t, 2> normal = {0x03, 0xe8};
      (void)co_await SendControl(kOpClose, normal);
      co_return closed;
    }
    default:  // pongs and unknown control frames
      co_return Error{};
  }
}

nc::Task<Error> WebsocketConn::Skip() {
  while (frame_read_ < frame_.length) {
    std::array<uint8_t, 4096> scratch;
    const uint64_t left = frame_.length - frame_read_;
    nc::IoResult r = co_await inner_->Read(
        std::span(scratch).first(static_cast<size_t>(std::min<uint64_t>(left, scratch.size()))));
    frame_read_ += r.n;
    if (r.err) co_return r.err;
  }
  place_ = Place::kHeader;
  co_return Error{};
}

nc::Task<nc::IoResult> WebsocketConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return nc::IoResult{};
  for (;;) {
    if (place_ == Place::kHeader) {
      if (Error err = co_await ReadHeader()) co_return nc::IoResult{0, err};
    }
    if (place_ == Place::kControl) {
      if (Error err = co_await ReadControl()) co_return nc::IoResult{0, err};
      continue;
    }
    if (place_ == Place::kSkip) {
      if (Error err = co_await Skip()) co_return nc::IoResult{0, err};
      continue;
    }
    const uint64_t left = frame_.length - frame_read_;
    if (left == 0) {
      place_ = Place::kHeader;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, p.size()));
    nc::IoResult r = co_await inner_->Read(p.first(want));
    if (frame_.mask) MaskAt(*frame_.mask, frame_read_, p.first(r.n));
    frame_read_ += r.n;
    if (frame_read_ == frame_.length) place_ = Place::kHeader;
    co_return r;
  }
}

nc::Task<Error> WebsocketConn::SendFrame(uint8_t opcode, std::span<uint8_t> frame, size_t room) {
  FrameHeader h;
  h.fin = true;
  h.opcode = opcode;
  h.length = frame.size() - room;
  if (side_ == WebsocketSide::kClient) h.mask = NewMaskKey();
  const size_t header_size = FrameHeaderSize(h.length, h.mask.has_value());
  std::span<uint8_t> out = frame.subspan(room - header_size);
  EncodeFrameHeader(out, h);
  if (h.mask) MaskAt(*h.mask, 0, frame.subspan(room));
  co_await writing_.Lock();
  nc::IoResult w = co_await inner_->Write(out);
  writing_.Unlock();
  co_return w.err;
}

nc::Task<Error> WebsocketConn::SendControl(uint8_t opcode, std::span<const uint8_t> payload) {
  std::array<uint8_t, kMaxFrameHeader + kMaxControlPayload> frame;
  // An empty control frame (a bare close or ping) has no payload pointer to copy from.
  if (!payload.empty()) std::memcpy(frame.data() + kMaxFrameHeader, payload.data(), payload.size());
  co_return co_await SendFrame(opcode, std::span(frame).first(kMaxFrameHeader + payload.size()),
                               kMaxFrameHeader);
}

nc::Task<nc::IoResult> WebsocketConn::Write(std::span<const uint8_t> p) {
  const size_t total = kMaxFrameHeader + p.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(total));
  if (!p.empty()) std::memcpy(block.data + kMaxFrameHeader, p.data(), p.size());
  Error err = co_await SendFrame(kOpBinary, block.bytes().first(total), kMaxFrameHeader);
  (void)pool::Put(block);
  co_return nc::IoResult{err ? 0 : p.size(), err};
}

nc::Task<Error> WebsocketConn::WriteBuffer(common::buf::Buffer b) {
  if (b.Start() < kMaxFrameHeader) {
    nc::IoResult w = co_await Write(b.Bytes());
    co_return w.err;
  }
  b.ExtendHeader(kMaxFrameHeader);
  co_return co_await SendFrame(kOpBinary, b.Bytes(), kMaxFrameHeader);
}

nc::Task<void> WebsocketConn::SendCloseAndClose() {
  inner_->SetWriteDeadline(nc::Clock::now() + std::chrono::seconds(5));
  const std::array<uint8_t, 2> normal = {0x03, 0xe8};
  (void)co_await SendControl(kOpClose, normal);
  inner_->Close();
}

Error WebsocketConn::Close() {
  if (closed_) return Error{};
  closed_ = true;
  // Close cannot wait, so the close frame goes out from a task of its own that keeps this
  // connection alive until the stream below is closed.
  std::shared_ptr<WebsocketConn> self = weak_from_this().lock();
  if (!self) return inner_->Close();
  boost::asio::co_spawn(
      inner_->get_executor(), [self]() -> nc::Task<void> { co_await self->SendCloseAndClose(); },
      boost::asio::detached);
  return Error{};
}

}  // namespace tarsel::transport::vmess
