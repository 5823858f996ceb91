#include "common/net/deadline/conn.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "common/net/deadline/pipe_deadline.h"

namespace tarsel::common::net::deadline {
namespace asio = boost::asio;
using conn::IoResult;
using conn::Task;

namespace {

// Lets other coroutines on the executor run before this one goes on.
Task<void> Yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// What the stream and the packet wrapper keep to decide how a read meets its deadline.
// `InnerPtr` points to the wrapped connection.
template <class InnerPtr>
struct ReadDeadlineState {
  InnerPtr inner;
  PipeDeadline deadline;
  // A deadline was set while a direct read waited: it went to the inner connection, and so
  // does every later one.
  bool disable_pipe = false;
  bool in_read = false;     // a direct read of the inner connection is waiting
  bool background = false;  // a background read is running

  // No deadline of our own to watch: read the inner connection directly.
  bool ReadsDirectly() const { return disable_pipe || deadline.Get() == conn::kNoDeadline; }

  Error SetReadDeadline(conn::Deadline t) {
    if (disable_pipe) return inner->SetReadDeadline(t);
    if (in_read) {
      disable_pipe = true;
      return inner->SetReadDeadline(t);
    }
    deadline.Set(t);
    return {};
  }
};

// Marks a direct read of the inner connection for as long as it waits.
class DirectRead {
 public:
  explicit DirectRead(bool& in_read) : in_read_(in_read) { in_read_ = true; }
  DirectRead(const DirectRead&) = delete;
  DirectRead& operator=(const DirectRead&) = delete;
  ~DirectRead() { in_read_ = false; }

 private:
  bool& in_read_;
};

}  // namespace

// ---------------------------------------------------------------- stream

struct Conn::State : ReadDeadlineState<conn::ConnPtr> {
  struct Pending {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    Error err;
  };
  std::optional<Pending> pending;
};

// The state keeps its own pointer to the inner connection: a background read may outlive the
// wrapper.
Conn::Conn(conn::ConnPtr inner) : LayerConn(inner), s_(std::make_shared<State>()) {
  s_->inner = std::move(inner);
}
Conn::~Conn() = default;

Task<IoResult> Conn::Read(std::span<uint8_t> p) {
  std::shared_ptr<State> s = s_;
  for (;;) {
    if (s->pending) {
      auto& pending = *s->pending;
      size_t n = std::min(p.size(), pending.bytes.size() - pending.offset);
      if (n > 0) std::memcpy(p.data(), pending.bytes.data() + pending.offset, n);
      pending.offset += n;
      Error err = pending.err;
      if (pending.offset == pending.bytes.size()) s->pending.reset();
      co_return IoResult{n, err};
    }
    if (!s->background) {
      if (s->ReadsDirectly()) {
        const DirectRead reading(s->in_read);
        co_return co_await s->inner->Read(p);
      }
      s->background = true;
      asio::co_spawn(
          s->inner->get_executor(),
          [s, size = p.size()]() -> Task<void> {
            std::vector<uint8_t> bytes(size);
            IoResult r = co_await s->inner->Read(bytes);
            bytes.resize(r.n);
            s->pending = State::Pending{std::move(bytes), 0, r.err};
            s->background = false;
            s->deadline.Wake();
          },
          asio::detached);
      continue;  // the result may be there already
    }
    if (s->deadline.Passed()) co_return IoResult{0, conn::kTimeout};
    co_await s->deadline.Wait();
  }
}

Task<IoResult> Conn::Write(std::span<const uint8_t> p) {
  return s_->inner->Write(p);
}
Task<Error> Conn::WriteBuffer(buf::Buffer b) {
  return s_->inner->WriteBuffer(std::move(b));
}

Error Conn::SetReadDeadline(conn::Deadline t) {
  return s_->SetReadDeadline(t);
}

bool Conn::ReaderReplaceable() {
  if (s_->background || s_->pending) return false;
  return s_->ReadsDirectly();
}

std::shared_ptr<Conn> NewConn(conn::ConnPtr inner) {
  return std::make_shared<Conn>(std::move(inner));
}
bool IsConn(const conn::Conn* c) {
  return dynamic_cast<const Conn*>(c) != nullptr;
}

// ---------------------------------------------------------------- packets

struct NetPacketConn::State : ReadDeadlineState<conn::PacketConnPtr> {
  struct FromRead {
    std::vector<uint8_t> bytes;
    conn::Addr addr;
    Error err;
  };
  // A pending result of either read kind: a reader of one kind leaves the other's alone.
  std::variant<std::monostate, FromRead, conn::PacketRead> pending;
};

NetPacketConn::NetPacketConn(conn::PacketConnPtr inner)
    : LayerPacketConn(inner), s_(std::make_shared<State>()) {
  s_->inner = std::move(inner);
}
NetPacketConn::~NetPacketConn() = default;

Task<conn::ReadFromResult> NetPacketConn::ReadFrom(std::span<uint8_t> p) {
  std::shared_ptr<State> s = s_;
  for (;;) {
    if (auto* got = std::get_if<State::FromRead>(&s->pending)) {
      size_t n = std::min(p.size(), got->bytes.size());
      if (n > 0) std::memcpy(p.data(), got->bytes.data(), n);
      conn::ReadFromResult r{n, std::move(got->addr), std::move(got->err)};
      s->pending = std::monostate{};  // the rest of a long datagram is dropped
      co_return r;
    }
    if (!std::holds_alternative<std::monostate>(s->pending)) {
      co_await Yield();  // another kind of reader's result: let it take it
      continue;
    }
    if (!s->background) {
      if (s->ReadsDirectly()) {
        const DirectRead reading(s->in_read);
        co_return co_await s->inner->ReadFrom(p);
      }
      s->background = true;
      asio::co_spawn(
          s->inner->get_executor(),
          [s, size = p.size()]() -> Task<void> {
            std::vector<uint8_t> bytes(size);
            conn::ReadFromResult r = co_await s->inner->ReadFrom(bytes);
            bytes.resize(r.n);
            s->pending = State::FromRead{std::move(bytes), std::move(r.addr), std::move(r.err)};
            s->background = false;
            s->deadline.Wake();
          },
          asio::detached);
      continue;
    }
    if (s->deadline.Passed()) co_return conn::ReadFromResult{0, {}, conn::kTimeout};
    co_await s->deadline.Wait();
  }
}

Task<conn::PacketRead> NetPacketConn::WaitReadFrom() {
  std::shared_ptr<State> s = s_;
  for (;;) {
    if (auto* got = std::get_if<conn::PacketRead>(&s->pending)) {
      conn::PacketRead r = std::move(*got);
      s->pending = std::monostate{};
      co_return r;
    }
    if (!std::holds_alternative<std::monostate>(s->pending)) {
      co_await Yield();
      continue;
    }
    if (!s->background) {
      if (s->ReadsDirectly()) {
        const DirectRead reading(s->in_read);
        co_return co_await s->inner->WaitReadFrom();
      }
      s->background = true;
      asio::co_spawn(
          s->inner->get_executor(),
          [s]() -> Task<void> {
            s->pending = co_await s->inner->WaitReadFrom();
            s->background = false;
            s->deadline.Wake();
          },
          asio::detached);
      continue;
    }
    if (s->deadline.Passed()) co_return conn::PacketRead{{}, {}, conn::kTimeout};
    co_await s->deadline.Wait();
  }
}

Task<IoResult> NetPacketConn::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  return s_->inner->WriteTo(p, addr);
}

Error NetPacketConn::SetReadDeadline(conn::Deadline t) {
  return s_->SetReadDeadline(t);
}

bool NetPacketConn::ReaderReplaceable() {
  if (s_->background || !std::holds_alternative<std::monostate>(s_->pending)) return false;
  return s_->ReadsDirectly();
}

std::shared_ptr<NetPacketConn> NewNetPacketConn(conn::PacketConnPtr inner) {
  return std::make_shared<NetPacketConn>(std::move(inner));
}

}  // namespace tarsel::common::net::deadline
