#include "transport/v2ray-plugin/mux.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/net/conn/receive_into_block.h"
#include "transport/muxcool/frame.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/vmess/websocket_frame.h"

namespace tarsel::transport::v2ray_plugin {

const Error kInvalidMetaLen = Error::New("invalid metalen");

namespace {

using muxcool::kOptionData;
using muxcool::PutU16;
using muxcool::Status;
using muxcool::WireByte;

// How long the end frame may take before the stream is closed without it.
constexpr std::chrono::seconds kEndFrameLimit{1};
// Received bytes read at once: the data of many frames.
constexpr size_t kReadBlock = 64 * 1024;
// The room kept in front of the frames for the header of the WebSocket frame carrying them.
constexpr size_t kFrontRoom = vmess::kMaxFrameHeader;

}  // namespace

Mux::Mux(conn::ConnPtr inner, std::array<uint8_t, 2> id, uint16_t port, const std::string& host,
         const std::string& network)
    : LayerConn(std::move(inner)), id_(id), received_(kReadBlock) {
  buf_.assign(kFrontRoom, 0);
  buf_.insert(buf_.end(),
              {0, 0, id_[0], id_[1], WireByte(Status::kNew), 0x00,
               WireByte(network == "udp" ? muxcool::Network::kUDP : muxcool::Network::kTCP)});
  PutU16(buf_, port);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  if (!ec && ip.is_v4()) {
    buf_.push_back(0x01);
    const auto b = ip.to_v4().to_bytes();
    buf_.insert(buf_.end(), b.begin(), b.end());
  } else {
    buf_.push_back(0x03);
    const auto b = ec ? boost::asio::ip::address_v6::bytes_type{} : ip.to_v6().to_bytes();
    buf_.insert(buf_.end(), b.begin(), b.end());
  }
  const size_t head = buf_.size() - kFrontRoom - 2;
  buf_[kFrontRoom] = static_cast<uint8_t>(head >> 8);
  buf_[kFrontRoom + 1] = static_cast<uint8_t>(head);
}

conn::Task<conn::IoResult> Mux::Write(std::span<const uint8_t> p) {
  // A frame's data length has 16 bits: a longer write becomes several frames, sent together.
  for (size_t done = 0; done < p.size();) {
    const size_t n = std::min(kMaxFrameData, p.size() - done);
    buf_.insert(buf_.end(), {0x00, 0x04, id_[0], id_[1], WireByte(Status::kKeep), kOptionData});
    PutU16(buf_, n);
    buf_.insert(buf_.end(), p.begin() + static_cast<std::ptrdiff_t>(done),
                p.begin() + static_cast<std::ptrdiff_t>(done + n));
    done += n;
  }
  if (buf_.size() == kFrontRoom) co_return conn::IoResult{};
  writing_ = true;
  // A view: the block stays here, and the layer below may mask the frames in it.
  Error err =
      co_await inner_->WriteBuffer(common::buf::Buffer::View(buf_, kFrontRoom, buf_.size()));
  writing_ = false;
  buf_.resize(kFrontRoom);
  if (err) co_return conn::IoResult{0, err};
  co_return conn::IoResult{p.size(), {}};
}

size_t Mux::TakeData(std::span<uint8_t> p) {
  size_t got = 0;
  for (;;) {
    if (ended_ && stage_ == Stage::kHeadLength) return got;
    std::span<uint8_t> unread = received_.Unread();
    switch (stage_) {
      case Stage::kHeadLength:
        if (unread.size() < 2) return got;
        head_ = size_t{unread[0]} << 8 | unread[1];
        if (head_ > kMaxHead || head_ < 4) {
          broken_ = kInvalidMetaLen;
          return got;
        }
        received_.Consume(2);
        stage_ = Stage::kMeta;
        break;
      case Stage::kMeta: {
        // The whole head is taken, whatever it holds beyond id, status and option.
        if (unread.size() < head_) return got;
        const uint8_t status = unread[2], option = unread[3];
        received_.Consume(head_);
        // The peer's end frame ends our only session: reading ends there (after its data, if
        // any), not when the peer, which keeps the WebSocket open, gives up on it.
        if (status == WireByte(Status::kEnd)) ended_ = true;
        keep_alive_ = status == WireByte(Status::kKeepAlive);
        stage_ = option == kOptionData ? Stage::kDataLength : Stage::kHeadLength;
        break;
      }
      case Stage::kDataLength:
        if (unread.size() < 2) return got;
        remain_ = size_t{unread[0]} << 8 | unread[1];
        received_.Consume(2);
        // A keep-alive may carry data too; it is dropped whole, or the next head would be read
        // from inside it.
        stage_ = remain_ == 0 ? Stage::kHeadLength : keep_alive_ ? Stage::kDrop : Stage::kData;
        break;
      case Stage::kDrop: {
        const size_t n = std::min(remain_, unread.size());
        received_.Consume(n);
        remain_ -= n;
        if (remain_ > 0) return got;
        stage_ = Stage::kHeadLength;
        break;
      }
      case Stage::kData: {
        const size_t n = std::min({remain_, unread.size(), p.size() - got});
        if (n == 0) return got;
        std::memcpy(p.data() + got, unread.data(), n);
        received_.Consume(n);
        remain_ -= n;
        got += n;
        if (remain_ == 0) stage_ = Stage::kHeadLength;
        break;
      }
    }
  }
}

conn::Task<Error> Mux::Receive() {
  Error err = co_await conn::ReceiveIntoBlock(*inner_, received_, receive_failure_);
  // The stream below ending inside a frame cuts it short, also when the end came with the
  // last bytes and was kept until they were parsed.
  if (Is(err, conn::kEOF) && (received_.Buffered() > 0 || stage_ != Stage::kHeadLength))
    co_return shadowsocks::crypto::kUnexpectedEOF;
  co_return err;
}

conn::Task<conn::IoResult> Mux::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  for (;;) {
    const size_t got = TakeData(p);
    if (got > 0) co_return conn::IoResult{got, {}};
    if (broken_) co_return conn::IoResult{0, broken_};
    if (ended_ && stage_ == Stage::kHeadLength) co_return conn::IoResult{0, conn::kEOF};
    if (Error err = co_await Receive()) co_return conn::IoResult{0, err};
  }
}

Error Mux::Close() {
  if (closed_) return inner_->Close();
  closed_ = true;
  if (writing_) return inner_->Close();
  std::vector<uint8_t> end = {0x00, 0x04, id_[0], id_[1], WireByte(Status::kEnd), 0x00};
  inner_->SetWriteDeadline(conn::Clock::now() + kEndFrameLimit);
  boost::asio::co_spawn(
      inner_->get_executor(),
      [inner = inner_, end = std::move(end)]() -> conn::Task<void> {
        co_await inner->Write(end);
        inner->Close();
      },
      boost::asio::detached);
  return {};
}

std::shared_ptr<Mux> NewMux(conn::ConnPtr c, std::array<uint8_t, 2> id, uint16_t port,
                            const std::string& host, const std::string& network) {
  return std::make_shared<Mux>(std::move(c), id, port, host, network);
}

}  // namespace tarsel::transport::v2ray_plugin
