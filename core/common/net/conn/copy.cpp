#include "common/net/conn/copy.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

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
  Block() : slice_(pool::Get(kCopyBlock)) {}
  ~Block() { (void)pool::Put(slice_); }
  std::span<uint8_t> bytes() const { return slice_.bytes(); }

 private:
  pool::Slice slice_;
};

Task<CopyResult> CopyTcp(TcpConn& dst, TcpConn& src, Counters& counters) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  Block block;
  auto bytes = block.bytes();
  CopyResult result;
  for (;;) {
    auto rec_n =
        co_await src.socket().async_read_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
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
}

#ifdef __linux__
// Between two TCP sockets the kernel moves the bytes itself: splice(2) from the source socket
// into a pipe and from the pipe into the destination, so no byte passes through user memory.
// The pipe comes from the pool when bytes are ready and goes back, empty, whenever the source
// has nothing more to read. Sets `fallback` when the rest is to be copied through user memory
// (splicing is not possible here, or no pipe can be had); then no byte is held in a pipe.
Task<CopyResult> SpliceTcp(TcpConn& dst, TcpConn& src, Counters& counters, bool& fallback) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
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
  for (;;) {
    if (!held.pipe) {
      held.pipe = pool.Acquire();
      if (!held.pipe) {
        fallback = true;
        co_return result;
      }
    }
    ssize_t n = splice(in, nullptr, held.pipe->write_fd, nullptr, kSpliceChunk,
                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        spliceable = true;
        held.GiveBack();  // empty: everything read so far was written
        auto wec_tuple = co_await src.socket().async_wait(tcp_socket_wait_read, kTuple);
        boost::system::error_code wec = std::get<0>(wec_tuple);
        if (wec) {
          result.err = src.MapError("read", wec, OpDeadline());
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
          auto wec_tuple = co_await dst.socket().async_wait(tcp_socket_wait_write, kTuple);
          boost::system::error_code wec = std::get<0>(wec_tuple);
          if (wec) {
            result.err = dst.MapError("write", wec, OpDeadline());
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
}
#endif

Task<CopyResult> CopyGeneric(Conn& dst, Conn& src, Counters& counters) {
  Block block;
  auto bytes = block.bytes();
  CopyResult result;
  for (;;) {
    IoResult r = co_await src.Read(bytes);
    if (r.n > 0) {
      IoResult w = co_await dst.Write(bytes.first(r.n));
      result.n += static_cast<int64_t>(w.n);
      counters.Count(static_cast<int64_t>(w.n));
      if (w.err) {
        result.err = w.err;
        co_return result;
      }
    }
    if (r.err) {
      if (!Is(r.err, kEOF)) result.err = r.err;
      co_return result;
    }
  }
}

}  // namespace

Task<CopyResult> Copy(Conn& dst, Conn& src) {
  Counters counters;
  CopyResult result;

  // Going inward on the write side first, so that cached bytes are written past it too.
  Conn* writer = &dst;
  while (writer->WriterReplaceable() && writer->Upstream() != nullptr) {
    counters.Add(writer->WriteCounter());
    writer = writer->Upstream();
  }

  Conn* reader = &src;
  for (;;) {
    buf::Buffer cached = reader->ReadCached();
    if (!cached.IsNull() && !cached.IsEmpty()) {
      ByteCounter* own = reader->ReadCounter();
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

  CopyResult rest;
  auto* tcp_src = dynamic_cast<TcpConn*>(reader);
  auto* mover_src = dynamic_cast<StreamMover*>(reader);
  auto* mover_dst = dynamic_cast<StreamMover*>(writer);
  auto* tcp_dst = dynamic_cast<TcpConn*>(writer);
  if (mover_src != nullptr) {
    rest = co_await mover_src->WriteTo(*writer, counters);
  } else if (mover_dst != nullptr) {
    rest = co_await mover_dst->ReadFrom(*reader, counters);
  } else if (tcp_src != nullptr && tcp_dst != nullptr && !tcp_src->HasDeadlines() &&
             !tcp_dst->HasDeadlines()) {
    bool fallback = true;
#ifdef __linux__
    rest = co_await SpliceTcp(*tcp_dst, *tcp_src, counters, fallback);
#endif
    if (fallback) {
      CopyResult plain = co_await CopyTcp(*tcp_dst, *tcp_src, counters);
      rest.n += plain.n;
      rest.err = std::move(plain.err);
    }
  } else {
    rest = co_await CopyGeneric(*writer, *reader, counters);
  }
  result.n += rest.n;
  result.err = std::move(rest.err);
  co_return result;
}

}  // namespace tarsel::common::net::conn
