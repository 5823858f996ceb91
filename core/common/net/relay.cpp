#include "common/net/relay.h"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tarsel::common::net {
namespace {

// The counters of the layers a direction went past, told as one.
class Counters final : public conn::ByteCounter {
 public:
  void Add(conn::ByteCounter* c) {
    if (c != nullptr && size_ < list_.size()) list_[size_++] = c;
  }
  void Count(int64_t n) override {
    for (size_t i = 0; i < size_; ++i)
      list_[i]->Count(n);
  }

 private:
  std::array<conn::ByteCounter*, 8> list_{};
  size_t size_ = 0;
};

// The layers a copy reads from and writes to: inward past every replaceable layer. Looking
// changes nothing.
conn::Conn* InnermostReader(conn::Conn& c) {
  conn::Conn* r = &c;
  while (r->ReaderReplaceable() && r->Upstream() != nullptr)
    r = r->Upstream();
  return r;
}

conn::Conn* InnermostWriter(conn::Conn& c) {
  conn::Conn* w = &c;
  while (w->WriterReplaceable() && w->Upstream() != nullptr)
    w = w->Upstream();
  return w;
}

// One direction. As the stream copy does, the bytes the layers in front of the reader still
// hold are written first, and the counters of every layer gone past are told what moved.
conn::Task<conn::CopyResult> Move(conn::Conn& dst, conn::Conn& src) {
  conn::Conn* reader = InnermostReader(src);
  conn::Conn* writer = InnermostWriter(dst);
  auto* from = dynamic_cast<StreamMover*>(reader);
  auto* to = dynamic_cast<StreamMover*>(writer);
  if (from == nullptr && to == nullptr) co_return co_await conn::Copy(dst, src);

  Counters counters;
  for (conn::Conn* w = &dst; w != writer; w = w->Upstream())
    counters.Add(w->WriteCounter());
  conn::CopyResult result;
  for (conn::Conn* r = &src;; r = r->Upstream()) {
    buf::Buffer cached = r->ReadCached();
    if (!cached.IsNull() && !cached.IsEmpty()) {
      conn::IoResult w = co_await writer->Write(cached.Bytes());
      result.n += static_cast<int64_t>(w.n);
      counters.Count(static_cast<int64_t>(w.n));
      if (conn::ByteCounter* own = r->ReadCounter()) own->Count(static_cast<int64_t>(w.n));
      if (w.err) {
        result.err = w.err;
        co_return result;
      }
    }
    if (r == reader) break;
    counters.Add(r->ReadCounter());
  }

  conn::CopyResult rest;
  if (from != nullptr) {
    rest = co_await from->WriteTo(*writer, counters);
  } else {
    rest = co_await to->ReadFrom(*reader, counters);
  }
  result.n += rest.n;
  result.err = std::move(rest.err);
  co_return result;
}

conn::Task<void> OneWay(conn::Conn& dst, conn::Conn& src) {
  conn::CopyResult r = co_await Move(dst, src);
  if (r.err) {
    (void)dst.Close();
  } else {
    (void)dst.CloseWrite();
  }
}

}  // namespace

conn::Task<void> Relay(conn::ConnPtr left, conn::ConnPtr right) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (OneWay(*left, *right) && OneWay(*right, *left));
  (void)left->Close();
  (void)right->Close();
}

}  // namespace tarsel::common::net
