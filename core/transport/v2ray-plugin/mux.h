#pragma once
// The one-stream multiplexing layer of v2ray-plugin (the Mux.Cool frame format): a "new" frame
// opens session `id` in front of the first data, every write travels as one or more data
// frames, and close sends the "end" frame. Frames of the peer without data (keep-alive,
// option 0) are passed over; its end frame ends reading. Reading takes what the stream below
// has into a block of its own and hands out the data of every frame in it at once.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/pool/read_block.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::v2ray_plugin {

namespace conn = common::net::conn;

// "invalid metalen": a frame head longer than kMaxHead bytes, or too short to hold the
// session id, status and option.
extern const Error kInvalidMetaLen;
inline constexpr size_t kMaxHead = 512;
// The most data one frame carries; longer writes go out as several frames.
inline constexpr size_t kMaxFrameData = 65535;

class Mux final : public layer::LayerConn {
 public:
  // `host` is an IP address text: IPv4 (also IPv4-mapped) as type 1, any other as type 3 with
  // 16 bytes; `network` "udp" marks a UDP session, anything else TCP.
  Mux(conn::ConnPtr inner, std::array<uint8_t, 2> id, uint16_t port, const std::string& host,
      const std::string& network);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Sends the end frame and closes the stream once it went out, or after one second when it
  // does not go out (a write of its own is in flight then: the stream is closed at once).
  Error Close() override;

 private:
  // Parses the frames received, copying their data into p, until p is full, a frame needs
  // bytes not received yet, or the session ended. Returns the bytes copied.
  size_t TakeData(std::span<uint8_t> p);
  // Receives more into the block (ReceiveIntoBlock); the stream below ending inside a frame
  // is an error.
  conn::Task<Error> Receive();

  std::array<uint8_t, 2> id_;
  // Frames waiting to go out (the new frame until the first write), behind room for the
  // WebSocket frame header, so that the layer below frames them in place. The block is kept
  // from write to write: a fresh one per write of 64 KiB frames went back to the allocator and
  // was faulted in again every time.
  std::vector<uint8_t> buf_;
  // Where reading stands in the peer's current frame; every step survives an interrupted read.
  enum class Stage { kHeadLength, kMeta, kDataLength, kDrop, kData };
  Stage stage_ = Stage::kHeadLength;
  common::pool::ReadBlock received_;
  Error receive_failure_;  // came with bytes: returned by the next receive
  // A head of a length no frame has: nothing after it can be parsed.
  Error broken_;
  size_t head_ = 0;
  bool keep_alive_ = false;
  // Data bytes of the current frame still to be read (or dropped).
  size_t remain_ = 0;
  bool writing_ = false;
  // The peer ended the session.
  bool ended_ = false;
  bool closed_ = false;
};

std::shared_ptr<Mux> NewMux(conn::ConnPtr c, std::array<uint8_t, 2> id, uint16_t port,
                            const std::string& host, const std::string& network);

}  // namespace tarsel::transport::v2ray_plugin
