#pragma once
// WebsocketConn: a stream carried as the payload of WebSocket data frames. Message boundaries
// are not kept: the data frames of both directions form one continuous stream each.
//
// Reading takes as much as the stream below has into a block of its own and hands out the
// payloads of every data frame in it at once: a TLS stream carrying many small frames is read
// once per batch of records, not three times per frame. The place inside a frame (payload
// left, masking offset) stays in the object, so a read cut by a deadline, even inside a frame
// header, goes on where it stopped once the deadline moves. Pings met while reading are
// answered from the reading task; writes are serialised, so that pong never lands inside a
// data frame.
#include <array>
#include <memory>

#include "common/buf/buffer.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "common/pool/read_block.h"
#include "transport/layer/layer_conn.h"
#include "transport/vmess/websocket_frame.h"

namespace tarsel::transport::vmess {

enum class WebsocketSide { kClient, kServer };

extern const Error kErrControlFrameTooLong;  // "websocket error: control frame too long"

class WebsocketConn final : public layer::LayerConn,
                            public std::enable_shared_from_this<WebsocketConn> {
 public:
  WebsocketConn(common::net::conn::ConnPtr inner, WebsocketSide side);

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  // One binary frame with all of p.
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // One binary frame built in the buffer's front room (kMaxFrameHeader bytes) and, on the
  // client side, masked in place: no copy.
  common::net::conn::Task<Error> WriteBuffer(common::buf::Buffer b) override;
  // Sends a close frame (status 1000) within five seconds, then closes the stream below.
  Error Close() override;

 private:
  // Parses the frames received, copying data payloads into p, until p is full or a frame
  // needs bytes not received yet; stops in front of a control frame. Returns the bytes copied.
  size_t TakeData(std::span<uint8_t> p);
  // Answers the control frame whose payload is all received (a close ends reading).
  common::net::conn::Task<Error> AnswerControl();
  // Sends one frame whose payload sits in `frame` after `room` free bytes; masks it in place.
  common::net::conn::Task<Error> SendFrame(uint8_t opcode, std::span<uint8_t> frame, size_t room);
  common::net::conn::Task<Error> SendControl(uint8_t opcode, std::span<const uint8_t> payload);
  common::net::conn::Task<void> SendCloseAndClose();

  enum class Place { kHeader, kData, kControl, kSkip };

  WebsocketSide side_;
  Place place_ = Place::kHeader;
  common::pool::ReadBlock received_;
  FrameHeader frame_;
  uint64_t frame_read_ = 0;  // payload bytes of frame_ read so far
  Error receive_failure_;    // came with bytes: returned by the next receive
  // A control frame too long: the stream cannot be parsed further.
  Error broken_;
  common::net::conn::AsyncMutex writing_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::vmess
