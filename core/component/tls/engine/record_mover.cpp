#include "component/tls/engine/record_mover.h"

#include <optional>

#include "common/pool/held_block.h"

namespace tarsel::component::tls::engine {

namespace nc = common::net::conn;

namespace {

// Once a transfer fills a block, a larger one takes more records per write.
constexpr size_t kBulkBlock = 192 * 1024;

}  // namespace

nc::Task<nc::CopyResult> MoveOpened(RecordMoverSide& side, nc::Conn& tls, nc::TcpConn& from,
                                    nc::Conn& dst, nc::TcpConn& to, nc::ByteCounter& moved) {
  nc::ReadySocket in(from);
  nc::ReadySocket out(to);
  common::pool::HeldBlock plain;
  size_t block = kMoveBlock;
  nc::CopyResult result;
  // Set once a read found the socket empty: the next one waits first.
  bool drained = false;
  for (;;) {
    if (!in.Ready() || !out.Ready()) {
      // A deadline came: through Read and Write, which keep to it.
      nc::CopyResult rest = co_await nc::CopyBlocks(dst, tls, moved, kMoveBlock);
      result.n += rest.n;
      result.err = rest.err;
      break;
    }
    // The records held, then more while the socket has them and the block has room, so that
    // one write carries several.
    const std::span<uint8_t> bytes = plain.Get(block);
    size_t got = co_await side.OpenHeld(bytes);
    while (got < bytes.size() && !drained && !side.MoveFailure() && !side.PeerEnded()) {
      const std::span<uint8_t> room = side.ReceiveRoom();
      const boost::asio::mutable_buffer into(room.data(), room.size());
      std::optional<nc::IoResult> r = in.TryReadSome({&into, 1});
      if (!r) {
        drained = true;
        break;
      }
      side.ReceivedIntoRoom(*r);
      // A read that did not fill the room took all the socket had.
      drained = r->n < room.size();
      got += co_await side.OpenHeld(bytes.subspan(got));
    }
    if (got > 0) {
      const boost::asio::const_buffer data(bytes.data(), got);
      nc::IoResult w = co_await out.WriteAll({&data, 1});
      result.n += static_cast<int64_t>(w.n);
      moved.Count(static_cast<int64_t>(w.n));
      if (w.err) {
        result.err = w.err;
        break;
      }
      if (got == bytes.size()) block = kBulkBlock;
    }
    if (Error failure = side.MoveFailure()) {
      result.err = failure;
      break;
    }
    if (side.PeerEnded()) break;
    if (!drained || side.HoldsMore()) continue;
    if (Error err = co_await in.WaitReadable()) {
      result.err = err;
      break;
    }
    drained = false;
  }
  co_return result;
}

nc::Task<nc::CopyResult> MoveSealed(RecordMoverSide& side, nc::Conn& tls, nc::Conn& src,
                                    nc::TcpConn& from, nc::TcpConn& to, nc::ByteCounter& moved) {
  nc::ReadySocket in(from);
  nc::ReadySocket out(to);
  common::pool::HeldBlock plain;
  size_t block = kMoveBlock;
  nc::CopyResult result;
  for (;;) {
    if (!in.Ready()) {
      nc::CopyResult rest = co_await nc::CopyBlocks(tls, src, moved, kMoveBlock);
      result.n += rest.n;
      result.err = rest.err;
      break;
    }
    // What one read gives becomes records side by side, sent in one call.
    const std::span<uint8_t> bytes = plain.Get(block);
    const boost::asio::mutable_buffer into(bytes.data(), bytes.size());
    nc::IoResult r = co_await in.ReadSome({&into, 1});
    if (r.n > 0) {
      if (Error failure = side.MoveFailure()) {
        result.err = failure;
        break;
      }
      if (Error err = co_await side.SealAndSend(bytes.first(r.n), out)) {
        result.err = err;
        break;
      }
      result.n += static_cast<int64_t>(r.n);
      moved.Count(static_cast<int64_t>(r.n));
      if (r.n == bytes.size()) block = kBulkBlock;
    }
    if (r.err) {
      if (!Is(r.err, nc::kEOF)) result.err = r.err;
      break;
    }
  }
  co_return result;
}

}  // namespace tarsel::component::tls::engine
