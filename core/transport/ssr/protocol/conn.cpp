#include <cstring>

#include "transport/layer/layer_conn.h"
#include "transport/ssr/protocol/protocol.h"

namespace tarsel::transport::ssr::protocol {

namespace {

// Drives a connection's protocol object over a stream: every write is encoded and sent in one
// write; reads return decoded data and go on reading while a frame is incomplete, so that a
// read never ends with nothing and no error.
class ProtocolConn final : public layer::LayerConn {
 public:
  ProtocolConn(conn::ConnPtr inner, std::unique_ptr<Protocol> protocol)
      : LayerConn(std::move(inner)), protocol_(std::move(protocol)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    std::vector<uint8_t> buf;
    while (offset_ == decoded_.size()) {
      decoded_.clear();
      offset_ = 0;
      buf.resize(32768);
      conn::IoResult r = co_await inner_->Read(buf);
      if (r.err) co_return conn::IoResult{0, r.err};
      under_.insert(under_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (Error err = protocol_->Decode(decoded_, under_)) co_return conn::IoResult{0, err};
    }
    const size_t n = std::min(p.size(), decoded_.size() - offset_);
    std::memcpy(p.data(), decoded_.data() + offset_, n);
    offset_ += n;
    co_return conn::IoResult{n, {}};
  }

  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    std::vector<uint8_t> out;
    out.reserve(p.size() + p.size() / 8 + 1100);
    if (Error err = protocol_->Encode(out, p)) co_return conn::IoResult{0, err};
    conn::IoResult w = co_await inner_->Write(out);
    if (w.err) co_return conn::IoResult{0, w.err};
    co_return conn::IoResult{p.size(), {}};
  }

 private:
  std::unique_ptr<Protocol> protocol_;
  std::vector<uint8_t> decoded_;
  size_t offset_ = 0;
  std::vector<uint8_t> under_;
};

class ProtocolPacketConn final : public layer::LayerPacketConn {
 public:
  ProtocolPacketConn(conn::PacketConnPtr inner, std::unique_ptr<Protocol> protocol)
      : LayerPacketConn(std::move(inner)), protocol_(std::move(protocol)) {}

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    conn::ReadFromResult r = co_await inner_->ReadFrom(p);
    if (r.err) co_return r;
    Result<std::span<uint8_t>> plain = protocol_->DecodePacket(p.first(r.n));
    if (!plain) co_return conn::ReadFromResult{r.n, r.addr, plain.error()};
    std::memmove(p.data(), plain->data(), plain->size());
    co_return conn::ReadFromResult{plain->size(), r.addr, {}};
  }

  conn::Task<conn::PacketRead> WaitReadFrom() override {
    conn::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err) co_return r;
    std::span<uint8_t> bytes = r.data.Bytes();
    Result<std::span<uint8_t>> plain = protocol_->DecodePacket(bytes);
    if (!plain) {
      r.data.Release();
      co_return conn::PacketRead{{}, r.addr, plain.error()};
    }
    const size_t front = static_cast<size_t>(plain->data() - bytes.data());
    r.data.Advance(front);
    r.data.Truncate(plain->size());
    co_return r;
  }

  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    std::vector<uint8_t> out;
    out.reserve(p.size() + 160);
    if (Error err = protocol_->EncodePacket(out, p)) co_return conn::IoResult{0, err};
    conn::IoResult w = co_await inner_->WriteTo(out, addr);
    co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
  }

 private:
  std::unique_ptr<Protocol> protocol_;
};

}  // namespace

conn::ConnPtr ProxyProtocol::StreamConn(conn::ConnPtr c, std::vector<uint8_t> iv) const {
  if (PassesThrough()) return c;
  return std::make_shared<ProtocolConn>(std::move(c), ForStream(std::move(iv)));
}

conn::PacketConnPtr ProxyProtocol::PacketConn(conn::PacketConnPtr c) const {
  if (!FramesPackets()) return c;
  return std::make_shared<ProtocolPacketConn>(std::move(c), ForPackets());
}

}  // namespace tarsel::transport::ssr::protocol
