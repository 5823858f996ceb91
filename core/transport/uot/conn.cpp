#include "transport/uot/conn.h"

#include <array>
#include <cstring>

#include "common/buf/buffer.h"
#include "common/pool/allocator.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::uot {

namespace pool = common::pool;
namespace buf = common::buf;

const Error kPacketTooLarge = Error::New("uot: datagram too large");

Conn::Conn(conn::ConnPtr stream, Request request)
    : PacketConnOverStream(std::move(stream)), request_(std::move(request)) {}

conn::PacketConnPtr NewConn(conn::ConnPtr stream) {
  return std::make_shared<Conn>(std::move(stream), Request{});
}

conn::PacketConnPtr NewLazyConn(conn::ConnPtr stream, Request request) {
  auto c = std::make_shared<Conn>(std::move(stream), request);
  auto encoded = EncodeRequest(request);
  if (encoded) {
    c->pending_request_ = std::move(*encoded);
  } else {
    c->request_err_ = encoded.error();
  }
  return c;
}

conn::Task<conn::IoResult> Conn::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  if (request_err_) co_return conn::IoResult{0, request_err_};
  if (p.size() > kMaxPayload) co_return conn::IoResult{0, kPacketTooLarge};
  size_t addr_len = 0;
  if (!request_.is_connect) {
    addr_len = AddrLen(addr);
    if (addr_len == 0) co_return conn::IoResult{0, kBadAddress};
  }
  const size_t req = pending_request_.size();
  const size_t total = req + addr_len + 2 + p.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(total));
  uint8_t* out = block.data;
  if (req > 0) std::memcpy(out, pending_request_.data(), req);
  size_t n = req;
  if (addr_len > 0) n += WriteAddr(out + n, addr);
  out[n++] = static_cast<uint8_t>(p.size() >> 8);
  out[n++] = static_cast<uint8_t>(p.size());
  if (!p.empty()) std::memcpy(out + n, p.data(), p.size());
  conn::IoResult w = co_await inner_->Write(block.bytes().first(total));
  (void)pool::Put(block);
  if (w.err) co_return conn::IoResult{0, w.err};
  pending_request_.clear();
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<Conn::Header> Conn::ReadHeader() {
  Header h;
  if (request_.is_connect) {
    h.addr = request_.destination;
  } else {
    auto addr = co_await ReadAddr(*inner_);
    if (!addr) {
      h.err = addr.error();
      co_return h;
    }
    h.addr = std::move(*addr);
  }
  std::array<uint8_t, 2> len;
  if (Error err = co_await socks5::ReadFull(*inner_, len)) {
    h.err = err;
    co_return h;
  }
  h.length = static_cast<size_t>((len[0] << 8) | len[1]);
  co_return h;
}

conn::Task<Error> Conn::Discard(size_t n) {
  if (n == 0) co_return Error{};
  pool::Slice scratch = pool::Get(static_cast<int64_t>(n));
  Error err = co_await socks5::ReadFull(*inner_, scratch.bytes().first(n));
  (void)pool::Put(scratch);
  co_return err;
}

conn::Task<conn::ReadFromResult> Conn::ReadFrom(std::span<uint8_t> p) {
  Header h = co_await ReadHeader();
  if (h.err) co_return conn::ReadFromResult{0, {}, h.err};
  const size_t keep = h.length < p.size() ? h.length : p.size();
  if (keep > 0) {
    if (Error err = co_await socks5::ReadFull(*inner_, p.first(keep)))
      co_return conn::ReadFromResult{0, h.addr, err};
  }
  if (Error err = co_await Discard(h.length - keep)) co_return conn::ReadFromResult{0, h.addr, err};
  co_return conn::ReadFromResult{keep, h.addr, {}};
}

conn::Task<conn::PacketRead> Conn::WaitReadFrom() {
  Header h = co_await ReadHeader();
  if (h.err) co_return conn::PacketRead{{}, {}, h.err};
  buf::Buffer data = buf::Buffer::FromPool(h.length);
  if (h.length > 0) {
    if (Error err = co_await socks5::ReadFull(*inner_, data.FreeBytes().first(h.length)))
      co_return conn::PacketRead{{}, h.addr, err};
    data.Extend(h.length);
  }
  co_return conn::PacketRead{std::move(data), h.addr, {}};
}

}  // namespace tarsel::transport::uot
