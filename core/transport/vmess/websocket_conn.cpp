#include "transport/vmess/websocket_conn.h"

#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/net/conn/receive_into_block.h"
#include "common/pool/allocator.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;
namespace pool = common::pool;

const Error kErrControlFrameTooLong = Error::New("websocket error: control frame too long");

namespace {

// Received bytes read at once: several TLS records' worth.
constexpr size_t kReadBlock = 64 * 1024;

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
    : LayerConn(std::move(inner)), side_(side), received_(kReadBlock) {}

size_t WebsocketConn::TakeData(std::span<uint8_t> p) {
  size_t got = 0;
  for (;;) {
    std::span<uint8_t> unread = received_.Unread();
    if (place_ == Place::kHeader) {
      if (unread.size() < 2) return got;
      const size_t size = FrameHeaderSize(unread[0], unread[1]);
      if (unread.size() < size) return got;
      frame_ = ParseFrameHeader(unread.first(size));
      received_.Consume(size);
      frame_read_ = 0;
      if (frame_.IsControl()) {
        if (frame_.length > kMaxControlPayload) {
          broken_ = kErrControlFrameTooLong;
          return got;
        }
        place_ = Place::kControl;
      } else if (frame_.opcode == kOpContinuation || frame_.opcode == kOpText ||
                 frame_.opcode == kOpBinary) {
        place_ = Place::kData;
      } else {
        place_ = Place::kSkip;
      }
      continue;
    }
    if (place_ == Place::kControl) return got;
    const uint64_t left = frame_.length - frame_read_;
    if (place_ == Place::kSkip) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, unread.size()));
      received_.Consume(n);
      frame_read_ += n;
      if (frame_read_ < frame_.length) return got;
      place_ = Place::kHeader;
      continue;
    }
    if (left == 0) {
      place_ = Place::kHeader;
      continue;
    }
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({left, unread.size(), static_cast<uint64_t>(p.size() - got)}));
    if (n == 0) return got;
    std::memcpy(p.data() + got, unread.data(), n);
    if (frame_.mask) MaskAt(*frame_.mask, frame_read_, p.subspan(got, n));
    received_.Consume(n);
    frame_read_ += n;
    got += n;
    if (frame_read_ == frame_.length) place_ = Place::kHeader;
  }
}

nc::Task<Error> WebsocketConn::AnswerControl() {
  std::array<uint8_t, kMaxControlPayload> payload;
  const size_t size = static_cast<size_t>(frame_.length);
  std::memcpy(payload.data(), received_.Unread().data(), size);
  received_.Consume(size);
  place_ = Place::kHeader;
  const std::span<uint8_t> control = std::span(payload).first(size);
  if (frame_.mask) MaskAt(*frame_.mask, 0, control);
  switch (frame_.opcode) {
    case kOpPing:
      co_return co_await SendControl(kOpPong, control);
    case kOpClose: {
      const Error closed = PeerClosed(control);
      // Answered with a close frame as the protocol asks; the answer may fail on a gone peer.
      const std::array<uint8_t, 2> normal = {0x03, 0xe8};
      (void)co_await SendControl(kOpClose, normal);
      co_return closed;
    }
    default:  // pongs and unknown control frames
      co_return Error{};
  }
}

nc::Task<nc::IoResult> WebsocketConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return nc::IoResult{};
  for (;;) {
    const size_t got = TakeData(p);
    if (got > 0) co_return nc::IoResult{got, {}};
    if (broken_) co_return nc::IoResult{0, broken_};
    if (place_ == Place::kControl && received_.Buffered() >= frame_.length) {
      if (Error err = co_await AnswerControl()) co_return nc::IoResult{0, err};
      continue;
    }
    if (Error err = co_await nc::ReceiveIntoBlock(*inner_, received_, receive_failure_))
      co_return nc::IoResult{0, err};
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
