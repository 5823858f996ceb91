#include "transport/openvpn/packet_io.h"

#include <cstring>

#include "common/net/conn/errors.h"
#include "common/net/conn/udp_conn.h"
#include "common/pool/allocator.h"
#include "common/pool/held_block.h"

namespace tarsel::transport::openvpn {

namespace {

constexpr size_t kDatagramBuffer = 65536;
// Datagrams taken after a blocking read in one recvmmsg call: a download burst costs a system
// call per batch, not per packet.
constexpr size_t kReadBurst = 32;
// The bytes of the datagrams in one burst send: the payload limit of one UDP datagram over
// IPv4, which a segmented send must keep to.
constexpr size_t kBurstBytes = 65507;

class DatagramPacketIO final : public PacketIO {
 public:
  DatagramPacketIO(std::shared_ptr<conn::PacketConn> socket, conn::Addr server)
      : socket_(std::move(socket)),
        server_(std::move(server)),
        recoverable_udp_(dynamic_cast<conn::UdpConn*>(socket_.get()) != nullptr) {}

  conn::Executor get_executor() override { return socket_->get_executor(); }

  conn::Task<PacketRead> ReadPacket() override {
    PacketRead out;
    if (burst_next_ < burst_.size()) {
      std::span<const uint8_t> bytes = burst_[burst_next_].data.Bytes();
      out.packet.assign(bytes.begin(), bytes.end());
      burst_[burst_next_++].data = {};  // its pooled block goes back now
      co_return out;
    }
    // The datagram lands in one pooled block kept for the life of this transport; the queue
    // gets a copy of exactly its size.
    std::span<uint8_t> room = block_.Get(kDatagramBuffer);
    conn::ReadFromResult r = co_await socket_->ReadFrom(room);
    out.packet.assign(room.begin(), room.begin() + static_cast<ptrdiff_t>(r.n));
    out.err = r.err;
    if (!r.err) {
      burst_.clear();
      burst_next_ = 0;
      socket_->TryReadMany(burst_, kReadBurst);
    }
    co_return out;
  }

  conn::Task<Error> WritePacket(std::span<const uint8_t> packet) override {
    conn::IoResult r = co_await socket_->WriteTo(packet, server_);
    if (!r.err) co_return Error{};
    if (r.n > 0) co_return r.err;
    co_return sendError(r.err);
  }

  // A burst goes to the socket in as few system calls as it takes (a run of equal-sized
  // datagrams shares one); each call carries at most what one segmented send can.
  conn::Task<conn::IoResult> WritePackets(std::span<const std::vector<uint8_t>> packets) override {
    size_t sent = 0;
    while (sent < packets.size()) {
      size_t end = sent + 1, bytes = packets[sent].size();
      while (end < packets.size() && bytes + packets[end].size() <= kBurstBytes)
        bytes += packets[end++].size();
      const std::span<const std::vector<uint8_t>> burst = packets.subspan(sent, end - sent);
      conn::IoResult r = co_await socket_->WriteManyTo(burst, server_);
      sent += r.n;
      if (r.err) co_return conn::IoResult{sent, sendError(r.err)};
    }
    co_return conn::IoResult{sent, {}};
  }

  Error Close() override { return socket_->Close(); }
  conn::Addr LocalAddr() override { return socket_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return server_; }

 private:
  // A datagram the engine's own socket refused, short of its end, is one lost packet.
  Error sendError(const Error& err) const {
    if (!recoverable_udp_ || terminalPacketIOError(err)) return err;
    return PacketDroppedError(err);
  }

  std::shared_ptr<conn::PacketConn> socket_;
  conn::Addr server_;
  bool recoverable_udp_;
  common::pool::HeldBlock block_;
  // Taken by the last batch read; those from burst_next_ on are not yet returned.
  std::vector<conn::PacketRead> burst_;
  size_t burst_next_ = 0;
};

class StreamPacketIO final : public PacketIO {
 public:
  explicit StreamPacketIO(conn::ConnPtr stream) : stream_(std::move(stream)) {}

  conn::Executor get_executor() override { return stream_->get_executor(); }

  conn::Task<PacketRead> ReadPacket() override {
    uint8_t len_bytes[2];
    Error err = co_await ReadFull(std::span<uint8_t>(len_bytes, 2));
    if (err) co_return PacketRead{{}, err};
    const size_t len = (size_t{len_bytes[0]} << 8) | len_bytes[1];
    if (len == 0) co_return PacketRead{{}, Error::New("empty openvpn TCP packet")};
    PacketRead out;
    out.packet.resize(len);
    out.err = co_await ReadFull(out.packet);
    if (out.err) out.packet.clear();
    co_return out;
  }

  conn::Task<Error> WritePacket(std::span<const uint8_t> packet) override {
    if (packet.size() > kMaxTCPPacket)
      co_return Errorf("openvpn TCP packet too large: %d", packet.size());
    // Length and packet leave in one write, from one pooled block.
    common::pool::Slice block = common::pool::Get(static_cast<int64_t>(packet.size() + 2));
    block.data[0] = static_cast<uint8_t>(packet.size() >> 8);
    block.data[1] = static_cast<uint8_t>(packet.size());
    if (!packet.empty()) std::memcpy(block.data + 2, packet.data(), packet.size());
    conn::IoResult r = co_await stream_->Write(block.bytes());
    (void)common::pool::Put(block);
    co_return r.err;
  }

  Error Close() override { return stream_->Close(); }
  conn::Addr LocalAddr() override { return stream_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return stream_->RemoteAddr(); }

 private:
  // The end of the stream inside a packet is an unexpected end.
  conn::Task<Error> ReadFull(std::span<uint8_t> p) {
    size_t got = 0;
    while (got < p.size()) {
      conn::IoResult r = co_await stream_->Read(p.subspan(got));
      got += r.n;
      if (r.err && got < p.size()) {
        if (got > 0 && Is(r.err, conn::kEOF)) co_return UnexpectedEOF();
        co_return r.err;
      }
    }
    co_return Error{};
  }

  static const Error& UnexpectedEOF() {
    static const Error e = Error::New("unexpected EOF");
    return e;
  }

  conn::ConnPtr stream_;
};

}  // namespace

conn::Task<conn::IoResult> PacketIO::WritePackets(std::span<const std::vector<uint8_t>> packets) {
  for (size_t i = 0; i < packets.size(); ++i)
    if (Error err = co_await WritePacket(packets[i])) co_return conn::IoResult{i, err};
  co_return conn::IoResult{packets.size(), {}};
}

const Error& ErrPacketDropped() {
  static const Error e = Error::New("openvpn packet dropped");
  return e;
}

Error PacketDroppedError(const Error& cause) {
  return Error::Wrapping(ErrPacketDropped().text() + ": " + cause.text(),
                         {ErrPacketDropped(), cause});
}

bool terminalPacketIOError(const Error& err) {
  return Is(err, conn::kClosed) || Is(err, conn::kClosedPipe) || Is(err, conn::kEOF) ||
         Is(err, conn::kTimeout);
}

std::shared_ptr<PacketIO> NewDatagramPacketIO(std::shared_ptr<conn::PacketConn> socket,
                                              conn::Addr server) {
  return std::make_shared<DatagramPacketIO>(std::move(socket), std::move(server));
}

std::shared_ptr<PacketIO> NewTCPPacketIO(conn::ConnPtr stream) {
  return std::make_shared<StreamPacketIO>(std::move(stream));
}

}  // namespace tarsel::transport::openvpn
