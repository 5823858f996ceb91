#pragma once
// SessionStream: one stream of a multiplexing session as an engine connection. What the stream
// holds lives on the session's executor, the stream itself belongs to its user's: a read or a
// write runs on the session's executor (ReadHere, WriteHere, given by the protocol's stream)
// and resumes on the caller's. Moving the read deadline there wakes a waiting reader.
// The session gives its executor (get_executor, OnExecutor) and its carrier (Carrier).
#include <boost/asio/post.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"

namespace tarsel::transport::layer {

template <class Derived, class Session>
class SessionStream : public common::net::conn::Conn, public std::enable_shared_from_this<Derived> {
 public:
  using Executor = common::net::conn::Executor;
  using Deadline = common::net::conn::Deadline;
  using IoResult = common::net::conn::IoResult;
  template <class T>
  using Task = common::net::conn::Task<T>;

  // The stream belongs to `user`'s executor; its addresses are the carrier's.
  SessionStream(std::shared_ptr<Session> session, uint32_t id, Executor user)
      : session_(std::move(session)),
        id_(id),
        user_(std::move(user)),
        local_(session_->Carrier()->LocalAddr()),
        remote_(session_->Carrier()->RemoteAddr()) {}

  uint32_t ID() const { return id_; }
  Executor get_executor() override { return user_; }
  Task<IoResult> Read(std::span<uint8_t> p) override { return OnSession(ReadHere(p)); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return OnSession(WriteHere(p)); }
  common::net::conn::Addr LocalAddr() override { return local_; }
  common::net::conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(Deadline t) override {
    boost::asio::post(session_->get_executor(), [self = this->shared_from_this(), t] {
      self->read_deadline_ = t;
      self->readable_.Wake();
    });
    return {};
  }

 protected:
  virtual Task<IoResult> ReadHere(std::span<uint8_t> p) = 0;
  virtual Task<IoResult> WriteHere(std::span<const uint8_t> p) = 0;

  // Runs `here` on the session's executor, the stream kept alive until it ends.
  template <class T>
  Task<T> OnSession(Task<T> here) {
    auto self = this->shared_from_this();
    T out = co_await session_->OnExecutor(std::move(here));
    co_return out;
  }

  static bool Passed(Deadline d) {
    return d != common::net::conn::kNoDeadline && common::net::conn::Clock::now() >= d;
  }

  const std::shared_ptr<Session> session_;
  const uint32_t id_;
  const Executor user_;
  const common::net::conn::Addr local_;
  const common::net::conn::Addr remote_;
  Deadline read_deadline_ = common::net::conn::kNoDeadline;
  Deadline write_deadline_ = common::net::conn::kNoDeadline;
  common::net::conn::Waiters readable_;
};

}  // namespace tarsel::transport::layer
