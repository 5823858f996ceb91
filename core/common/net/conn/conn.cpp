#include "common/net/conn/conn.h"

#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::conn {

Task<Error> Conn::ReadBuffer(buf::Buffer& b) {
  IoResult r = co_await Read(b.FreeBytes());
  b.Extend(r.n);
  co_return r.err;
}

Task<Error> Conn::WriteBuffer(buf::Buffer b) {
  IoResult r = co_await Write(b.Bytes());
  co_return r.err;
}

Error Conn::CloseWrite() {
  if (Conn* up = Upstream()) return up->CloseWrite();
  return Close();
}

Error Conn::SetDeadline(Deadline t) {
  if (Error err = SetReadDeadline(t)) return err;
  return SetWriteDeadline(t);
}

Conn* UnwrapReader(Conn* c) {
  while (c != nullptr && c->ReaderReplaceable() && c->Upstream() != nullptr)
    c = c->Upstream();
  return c;
}

Conn* UnwrapWriter(Conn* c) {
  while (c != nullptr && c->WriterReplaceable() && c->Upstream() != nullptr)
    c = c->Upstream();
  return c;
}

Task<PacketRead> PacketConn::WaitReadFrom() {
  PacketRead out;
  buf::Buffer block = buf::NewPacket();
  ReadFromResult r = co_await ReadFrom(block.FreeBytes());
  if (r.n > 0) {
    block.Extend(r.n);
    out.data = std::move(block);
  }
  out.addr = std::move(r.addr);
  out.err = std::move(r.err);
  co_return out;
}

Task<IoResult> PacketConn::WriteManyTo(std::span<const std::vector<uint8_t>> datagrams,
                                       const Addr& addr) {
  size_t sent = 0;
  for (const auto& d : datagrams) {
    IoResult w = co_await WriteTo(d, addr);
    if (w.err) co_return IoResult{sent, w.err};
    ++sent;
  }
  co_return IoResult{sent, {}};
}

size_t PacketConn::TryReadMany(std::vector<PacketRead>&, size_t) {
  return 0;
}

Error PacketConn::SetDeadline(Deadline t) {
  if (Error err = SetReadDeadline(t)) return err;
  return SetWriteDeadline(t);
}

}  // namespace tarsel::common::net::conn
