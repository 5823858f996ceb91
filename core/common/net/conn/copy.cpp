#include "common/net/conn/copy.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <limits>
#include <optional>

#include "common/net/conn/copy_one_read.h"
#include "common/net/conn/splice_pipe_pool.h"
#include "common/net/conn/tcp_conn.h"
#include "common/pool/allocator.h"

namespace tarsel::common::net::conn {
namespace asio = boost::asio;

namespace {

constexpr size_t kCopyBlock = 32768;
constexpr auto tcp_socket_wait_read = asio::ip::tcp::socket::wait_read;
constexpr auto tcp_socket_wait_write = asio::ip::tcp::socket::wait_write;

// The counters of the layers a copy went past, told as one; a chain rarely has more than one or
// two.
class Counters final : public ByteCounter {
 public:
  void Add(ByteCounter* c) {
    if (c != nullptr && size_ < list_.size()) list_[size_++] = c;
  }
  void Count(int64_t n) override {
    for (size_t i = 0; i < size_; ++i)
      list_[i]->Count(n);
  }

 private:
  std::array<ByteCounter*, 8> list_{};
  size_t size_ = 0;
};

// A pooled block owned for the whole copy.
class Block {
 public:
  explicit Block(size_t size = kCopyBlock) : slice_(pool::Get(static_cast<int64_t>(size))) {}
  ~Block() { (void)pool::Put(slice_); }
  std::span<uint8_t> bytes() const { return slice_.bytes(); }

 private:
  pool::Slice slice_;
};

// `limit`: the most bytes to move; the copy ends when they have been moved.
Task<CopyResult> CopyTcp(TcpConn& dst, TcpConn& src, Counters& counters, int64_t limit) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  Block block;
  auto bytes = block.bytes();
  CopyResult result;
  while (result.n < limit) {
    const size_t room = static_cast<size_t>(std::min<int64_t>(bytes.size(), limit - result.n));
    auto rec_n = co_await src.socket().async_read_some(asio::buffer(bytes.data(), room), kTuple);
    auto rec = std::get<0>(std::move(rec_n));
    auto n = std::get<1>(std::move(rec_n));
    if (n > 0) {
      auto wec_w = co_await asio::async_write(dst.socket(), asio::buffer(bytes.data(), n), kTuple);
      auto wec = std::get<0>(std::move(wec_w));
      auto w = std::get<1>(std::move(wec_w));
      result.n += static_cast<int64_t>(w);
      counters.Count(static_cast<int64_t>(w));
      if (wec) {
        result.err = dst.MapError("write", wec, OpDeadline());
        co_return result;
      }
    }
    if (rec) {
      if (rec != asio::error::eof) result.err = src.MapError("read", rec, OpDeadline());
      co_return result;
    }
  }
  co_return result;
}

#ifdef __linux__
// Waits until `conn`'s socket is ready for `what`; a failed wait is an error of the `op`.
Task<Error> WaitSocket(TcpConn& conn, asio::socket_base::wait_type what, const char* op) {
  auto [ec] = co_await conn.socket().async_wait(what, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return conn.MapError(op, ec, OpDeadline());
  co_return Error{};
}

// Between two TCP sockets the kernel moves the bytes itself: splice(2) from the source socket
// into a pipe and from the pipe into the destination, so no byte passes through user memory.
// The pipe comes from the pool when bytes are ready and goes back, empty, whenever the source
// has nothing more to read. Sets `fallback` when the rest is to be copied through user memory
// (splicing is not possible here, or no pipe can be had); then no byte is held in a pipe.
Task<CopyResult> SpliceTcp(TcpConn& dst, TcpConn& src, Counters& counters, int64_t limit,
                           bool& fallback) {
  constexpr size_t kSpliceChunk = 1 << 20;
  CopyResult result;
  fallback = false;
  boost::system::error_code ec;
  src.socket().native_non_blocking(true, ec);
  if (!ec) dst.socket().native_non_blocking(true, ec);
  if (ec) {
    fallback = true;
    co_return result;
  }
  SplicePipePool& pool = SplicePipePool::Default();
  // The pipe in hand and the bytes in it; a pipe that still holds bytes when the copy ends
  // (a failed write, or the copy was cancelled) is closed, not reused.
  struct HeldPipe {
    SplicePipePool& pool;
    std::optional<SplicePipe> pipe;
    size_t pending = 0;
    void GiveBack() {
      if (!pipe) return;
      if (pending == 0) {
        pool.Release(*pipe);
      } else {
        SplicePipePool::Discard(*pipe);
      }
      pipe.reset();
      pending = 0;
    }
    ~HeldPipe() { GiveBack(); }
  } held{pool, std::nullopt, 0};
  bool spliceable = false;
  const int in = src.socket().native_handle();
  const int out = dst.socket().native_handle();
  while (result.n < limit) {
    if (!held.pipe) {
      held.pipe = pool.Acquire();
      if (!held.pipe) {
        fallback = true;
        co_return result;
      }
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(kSpliceChunk, limit - result.n));
    ssize_t n =
        splice(in, nullptr, held.pipe->write_fd, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        spliceable = true;
        held.GiveBack();  // empty: everything read so far was written
        if (Error err = co_await WaitSocket(src, tcp_socket_wait_read, "read")) {
          result.err = err;
          co_return result;
        }
        continue;
      }
      if (!spliceable && (errno == EINVAL || errno == ENOSYS)) {
        fallback = true;
        co_return result;
      }
      result.err = src.MapError("read", {errno, boost::system::system_category()}, OpDeadline());
      co_return result;
    }
    spliceable = true;
    if (n == 0) co_return result;  // end of stream; the pipe is empty
    held.pending = static_cast<size_t>(n);
    while (held.pending > 0) {
      ssize_t m = splice(held.pipe->read_fd, nullptr, out, nullptr, held.pending,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (m < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          if (Error err = co_await WaitSocket(dst, tcp_socket_wait_write, "write")) {
            result.err = err;
            co_return result;
          }
          continue;
        }
        result.err = dst.MapError("write", {errno, boost::system::system_category()}, OpDeadline());
        co_return result;
      }
      held.pending -= static_cast<size_t>(m);
      result.n += m;
      counters.Count(static_cast<int64_t>(m));
    }
  }
  co_return result;
}
#endif

Task<CopyResult> CopyGeneric(Conn& dst, Conn& src, ByteCounter& counters, int64_t limit,
                             size_t block_size = kCopyBlock) {
  Block block(block_size);
  auto bytes = block.bytes();
  CopyResult result;
  while (result.n < limit) {
    const size_t room = static_cast<size_t>(std::min<int64_t>(bytes.size(), limit - result.n));
    if (co_await CopyOneRead(dst, src, bytes.first(room), result, counters)) break;
  }
  co_return result;
}

// Moves up to `limit` bytes from `reader` to `writer`, both already past the replaceable layers.
Task<CopyResult> CopyPlain(Conn& writer, Conn& reader, Counters& counters, int64_t limit) {
  auto* tcp_src = dynamic_cast<TcpConn*>(&reader);
  auto* tcp_dst = dynamic_cast<TcpConn*>(&writer);
  if (tcp_src == nullptr || tcp_dst == nullptr || tcp_src->HasDeadlines() ||
      tcp_dst->HasDeadlines()) {
    co_return co_await CopyGeneric(writer, reader, counters, limit);
  }
  CopyResult result;
  bool fallback = true;
#ifdef __linux__
  result = co_await SpliceTcp(*tcp_dst, *tcp_src, counters, limit, fallback);
#endif
  if (fallback && !result.err) {
    CopyResult plain = co_await CopyTcp(*tcp_dst, *tcp_src, counters, limit - result.n);
    result.n += plain.n;
    result.err = std::move(plain.err);
  }
  co_return result;
}

// The writer a copy writes into: past every replaceable layer, whose counters are collected.
Conn* InnermostWriter(Conn& dst, Counters& counters) {
  Conn* writer = &dst;
  while (writer->WriterReplaceable() && writer->Upstream() != nullptr) {
    counters.Add(writer->WriteCounter());
    writer = writer->Upstream();
  }
  return writer;
}

}  // namespace

Task<CopyResult> Copy(Conn& dst, Conn& src) {
  CopyResult result;
  Counters counters;
  Conn* writer = nullptr;
  Conn* reader = nullptr;
  std::optional<Block> stepping;
  for (;;) {
    counters = Counters();
    // Going inward on the write side first, so that cached bytes are written past it too.
    writer = InnermostWriter(dst, counters);
    reader = &src;
    bool wrote_cached = false;
    for (;;) {
      buf::Buffer cached = reader->ReadCached();
      if (!cached.IsNull() && !cached.IsEmpty()) {
        ByteCounter* own = reader->ReadCounter();
        wrote_cached = true;
        IoResult w = co_await writer->Write(cached.Bytes());
        result.n += static_cast<int64_t>(w.n);
        counters.Count(static_cast<int64_t>(w.n));
        if (own != nullptr) own->Count(static_cast<int64_t>(w.n));
        if (w.err) {
          result.err = w.err;
          co_return result;
        }
      }
      if (!reader->ReaderReplaceable() || reader->Upstream() == nullptr) break;
      counters.Add(reader->ReadCounter());
      reader = reader->Upstream();
    }
    // Those bytes may have been what a layer on the write side waited for to step aside: look
    // again (the layers hold nothing more now).
    if (wrote_cached) continue;
    if (!writer->WriterPossiblyReplaceable() && !reader->ReaderPossiblyReplaceable()) break;
    // A layer on the way may step aside after the next bytes: move one block, then look again.
    if (!stepping) stepping.emplace();
    if (co_await CopyOneRead(*writer, *reader, stepping->bytes(), result, counters)) {
      co_return result;
    }
  }
  stepping.reset();

  CopyResult rest;
  auto* mover_src = dynamic_cast<StreamMover*>(reader);
  auto* mover_dst = dynamic_cast<StreamMover*>(writer);
  if (mover_src != nullptr) {
    rest = co_await mover_src->WriteTo(*writer, counters);
  } else if (mover_dst != nullptr) {
    rest = co_await mover_dst->ReadFrom(*reader, counters);
  } else {
    rest = co_await CopyPlain(*writer, *reader, counters, std::numeric_limits<int64_t>::max());
  }
  result.n += rest.n;
  result.err = std::move(rest.err);
  co_return result;
}

Task<CopyResult> CopyBlocks(Conn& dst, Conn& src, ByteCounter& moved, size_t block) {
  co_return co_await CopyGeneric(dst, src, moved, std::numeric_limits<int64_t>::max(), block);
}

Task<CopyResult> CopyN(Conn& dst, Conn& src, int64_t n, ByteCounter* moved) {
  Counters counters;
  counters.Add(moved);
  Conn* writer = InnermostWriter(dst, counters);
  co_return co_await CopyPlain(*writer, src, counters, n);
}

}  // namespace tarsel::common::net::conn
