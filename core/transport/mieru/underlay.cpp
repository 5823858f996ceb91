#include "transport/mieru/underlay.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.h"
#include "transport/mieru/session.h"

namespace tarsel::transport::mieru {

namespace asio = boost::asio;

namespace {

// Enough for the largest segment: nonce, sealed metadata, both paddings, body and tag.
constexpr size_t kReadBuffer = 1 << 17;
constexpr std::span<const uint8_t> kNoPayload;

// The key of a request waiting for its answer.
uint64_t RequestKey(ProtocolType request, uint32_t session_id) {
  return uint64_t{session_id} << 8 | static_cast<uint8_t>(request);
}

// Session IDs a UDP underlay remembers as ended, so that a late copy of an open request does
// not open the session again.
constexpr size_t kEndedRemembered = 4096;
// A datagram's bytes at most (the largest UDP payload).
constexpr size_t kDatagramBuffer = 65536;

CandidateKeys OwnKey(const Key& key) {
  return [key](std::span<const uint8_t>) { return std::vector<CandidateKey>{{key, 0}}; };
}

Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A write split at random places with random pauses in between (the pattern's TCP
// fragmentation).
Task<conn::IoResult> WriteFragmented(conn::Conn& carrier, std::span<const uint8_t> bytes,
                                     int max_sleep_ms) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const size_t n = 1 + randombytes_uniform(static_cast<uint32_t>(std::min<size_t>(left, 1400)));
    conn::IoResult w = co_await carrier.Write(bytes.subspan(done, std::min(n, left)));
    done += w.n;
    if (w.err) co_return conn::IoResult{done, w.err};
    if (done < bytes.size() && max_sleep_ms > 0)
      co_await Sleep(
          std::chrono::milliseconds(randombytes_uniform(static_cast<uint32_t>(max_sleep_ms) + 1)));
  }
  co_return conn::IoResult{done, {}};
}

}  // namespace

Underlay::Underlay(conn::ConnPtr carrier, ClientUnderlayOptions options)
    : carrier_(std::move(carrier)),
      executor_(carrier_->get_executor()),
      role_(Role::kClient),
      client_(std::move(options)),
      opener_(Role::kClient, {}),
      shape_(client_->shape),
      reader_(carrier_.get(), kReadBuffer),
      idle_timer_(executor_),
      keepalive_timer_(executor_),
      datagrams_(client_->datagrams) {
  user_ = client_->username;
  const Key key = SenderKey(client_->hashed_password, UnixNow());
  // A server answers with the key that opened the client's first segment: the client's own.
  opener_ = SegmentOpener(Role::kClient, OwnKey(key));
  sealer_.emplace(key, FreshNonce(shape_.pattern, client_->username), shape_);
}

Underlay::Underlay(conn::ConnPtr carrier, ServerUnderlayOptions options)
    : carrier_(std::move(carrier)),
      executor_(carrier_->get_executor()),
      role_(Role::kServer),
      server_(std::move(options)),
      opener_(Role::kServer,
              [users = server_->users](std::span<const uint8_t> nonce) {
                return users->Candidates(nonce, UnixNow());
              }),
      shape_(server_->shape),
      reader_(carrier_.get(), kReadBuffer),
      idle_timer_(executor_),
      keepalive_timer_(executor_),
      datagrams_(server_->datagrams) {}

Underlay::~Underlay() = default;

void Underlay::Start() {
  if (datagrams_ && role_ == Role::kClient) ArmKeepalive();
  asio::co_spawn(
      executor_,
      [self = shared_from_this()] {
        return self->datagrams_ ? self->DatagramReadLoop() : self->ReadLoop();
      },
      asio::detached);
}

bool Underlay::Reserve(size_t limit) {
  size_t n = counted_.load();
  do {
    if (closed_.load() || n >= limit) return false;
  } while (!counted_.compare_exchange_weak(n, n + 1));
  return true;
}

Task<Result<SessionPtr>> Underlay::OpenSession(HandshakeMode mode, std::vector<uint8_t> first) {
  const conn::Executor user = co_await asio::this_coro::executor;
  auto here = OpenHere(user, mode, std::move(first));
  Result<SessionPtr> out = co_await OnExecutor(std::move(here));
  co_return out;
}

Task<Result<SessionPtr>> Underlay::OpenHere(conn::Executor user, HandshakeMode mode,
                                            std::vector<uint8_t> first) {
  auto self = shared_from_this();
  if (closed_) {
    --counted_;
    co_return Error::New("mieru underlay is closed");
  }
  uint32_t id = 0;
  while (id == 0 || sessions_.count(id))
    id = randombytes_random();
  auto s = std::make_shared<Session>(self, id, user);
  sessions_[id] = s;
  Metadata m;
  m.type = ProtocolType::kOpenSessionRequest;
  m.session_id = id;
  const bool no_wait = mode == HandshakeMode::kNoWait;
  if (no_wait) s->opened_ = true;
  const std::span<const uint8_t> carried =
      no_wait ? std::span<const uint8_t>(first) : std::span<const uint8_t>();
  if (datagrams_) {
    SpawnSendUntilAnswered(m, {carried.begin(), carried.end()});
  } else if (Error err = co_await Send(m, carried)) {
    Remove(id);
    co_return err;
  }
  if (!no_wait) {
    const conn::Deadline until = conn::Clock::now() + kOpenTimeout;
    while (!s->opened_ && !s->closed_ && !s->underlay_ended_ && conn::Clock::now() < until)
      co_await s->opened_wake_.Wait(until);
    if (!s->opened_) {
      s->CloseHere();
      // A UDP underlay has no end of its own to tell that the server no longer knows it (it
      // restarted, or forgot the address): one that leaves an open unanswered is not used again.
      if (datagrams_) CloseHere();
      co_return Error::New(
          "mieru session not opened: no answer from the server within 10 s (a wrong user or "
          "password, or clocks more than 4 minutes apart)");
    }
    if (!first.empty()) {
      conn::IoResult w = co_await s->WriteHere(first);
      if (w.err) {
        s->CloseHere();
        co_return w.err;
      }
    }
  }
  co_return s;
}

Task<void> Underlay::ReadLoop() {
  auto self = shared_from_this();
  for (;;) {
    auto step = opener_.Next(reader_.BufferedBytes(), UnixNow());
    const bool first = role_ == Role::kServer && !sealer_;
    if (step.err) {
      if (first && Is(step.err, kNoKeyOpens)) {
        Refuse(
            "no user key opens the first segment (a stranger, a wrong password, or a clock more "
            "than 4 minutes off)");
      } else if (first) {
        Refuse("the first segment is refused: " + step.err.text());
      } else {
        log::Debugln("[mieru] %s: %s", carrier_->RemoteAddr().String(), step.err.text());
        break;
      }
      co_return;
    }
    if (step.segment) {
      reader_.Consume(step.consumed);
      if (first && !AcceptFirst()) co_return;
      if (Error err = co_await Dispatch(std::move(*step.segment))) {
        log::Debugln("[mieru] %s: %s", carrier_->RemoteAddr().String(), err.text());
        break;
      }
      continue;
    }
    reader_.Grow(step.need);
    common::net::PeekResult peeked = co_await reader_.Peek(step.need);
    if (peeked.err) {
      // A client that stops before its first segment is whole is a stranger too.
      if (first) {
        Refuse("the connection ended before a whole first segment: " + peeked.err.text());
        co_return;
      }
      break;
    }
  }
  CloseHere();
}

Task<void> Underlay::DatagramReadLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> datagram(kDatagramBuffer);
  for (;;) {
    conn::IoResult r = co_await carrier_->Read(datagram);
    if (r.err) break;
    const auto bytes = std::span<const uint8_t>(datagram).first(r.n);
    const bool first = role_ == Role::kServer && !sealer_;
    Result<Segment> segment = opener_.OpenDatagram(bytes, UnixNow());
    if (!segment) {
      if (first && Is(segment.error(), kNoKeyOpens)) {
        Refuse(
            "no user key opens the first datagram (a stranger, a wrong password, or a clock more "
            "than 4 minutes off)");
        co_return;
      }
      if (first) {
        Refuse("the first datagram is refused: " + segment.error().text());
        co_return;
      }
      log::Debugln("[mieru] %s: datagram dropped: %s", carrier_->RemoteAddr().String(),
                   segment.error().text());
      continue;
    }
    if (first) {
      if (!AcceptFirst()) co_return;
    } else if (ReplayedOpen(*segment, bytes)) {
      continue;
    }
    if (Error err = co_await Dispatch(std::move(*segment))) {
      log::Debugln("[mieru] %s: %s", carrier_->RemoteAddr().String(), err.text());
      break;
    }
  }
  CloseHere();
}

bool Underlay::ReplayedOpen(const Segment& segment, std::span<const uint8_t> datagram) {
  if (role_ != Role::kServer || segment.metadata.type != ProtocolType::kOpenSessionRequest)
    return false;
  Nonce nonce;
  std::copy_n(datagram.begin(), kNonceSize, nonce.begin());
  if (!server_->replays->SeenBefore(nonce)) return false;
  log::Warnln("[mieru] %s: a replayed open request is refused", carrier_->RemoteAddr().String());
  return true;
}

bool Underlay::AcceptFirst() {
  if (server_->replays->SeenBefore(opener_.FirstNonce())) {
    Refuse("a replayed first segment is refused");
    return false;
  }
  user_ = server_->users->Name(opener_.User());
  sealer_.emplace(opener_.KeyUsed(), FreshNonce(shape_.pattern, user_), shape_);
  if (server_->on_accepted) server_->on_accepted(*carrier_);
  return true;
}

void Underlay::Refuse(const std::string& why) {
  log::Warnln("[mieru] %s: %s", carrier_->RemoteAddr().String(), why);
  closed_ = true;
  if (server_->on_refused) {
    server_->on_refused(carrier_);
  } else {
    carrier_->Close();
  }
}

Task<Error> Underlay::Dispatch(Segment segment) {
  const Metadata& m = segment.metadata;
  auto found = sessions_.find(m.session_id);
  SessionPtr s = found == sessions_.end() ? nullptr : found->second;
  switch (m.type) {
    case ProtocolType::kOpenSessionRequest: {
      if (s && datagrams_) {
        // Our answer was lost: it goes again.
        Metadata answer;
        answer.type = ProtocolType::kOpenSessionResponse;
        answer.session_id = m.session_id;
        co_return co_await Send(answer, kNoPayload);
      }
      if (s) co_return Errorf("session %d opened twice", static_cast<int>(m.session_id));
      // A late copy of the open request of a session that already ended.
      if (ended_.count(m.session_id)) co_return Error();
      s = std::make_shared<Session>(shared_from_this(), m.session_id, executor_);
      s->opened_ = true;
      if (!segment.payload.empty()) s->queue_.push_back(std::move(segment.payload));
      sessions_[m.session_id] = s;
      Metadata answer;
      answer.type = ProtocolType::kOpenSessionResponse;
      answer.session_id = m.session_id;
      if (Error err = co_await Send(answer, kNoPayload)) co_return err;
      if (server_->on_session) server_->on_session(s, user_);
      co_return Error();
    }
    case ProtocolType::kOpenSessionResponse:
      Answered(ProtocolType::kOpenSessionRequest, m.session_id);
      if (s) s->OnOpened();
      co_return Error();
    case ProtocolType::kCloseSessionRequest: {
      if (s) {
        s->OnPeerClosed();
        Remove(m.session_id);
      }
      Metadata answer;
      answer.type = ProtocolType::kCloseSessionResponse;
      answer.session_id = m.session_id;
      co_return co_await Send(answer, kNoPayload);
    }
    case ProtocolType::kCloseSessionResponse:
      Answered(ProtocolType::kCloseSessionRequest, m.session_id);
      co_return Error();
    default:
      break;
  }
  // Data of a session closed here meanwhile is dropped.
  if (!s) co_return Error();
  if (IsAckType(m.type)) {
    s->OnPeerWindow(m);
    co_return Error();
  }
  std::optional<Metadata> ack;
  if (!s->OnData(m, std::move(segment.payload), ack))
    co_return Errorf("session %d broke the flow control", static_cast<int>(m.session_id));
  if (ack) co_return co_await Send(*ack, kNoPayload);
  co_return Error();
}

Task<Error> Underlay::Send(Metadata m, std::span<const uint8_t> payload) {
  const OutgoingSegment one{m, payload};
  Error err = co_await Send(std::span(&one, 1));
  co_return err;
}

Task<Error> Underlay::Send(std::span<const OutgoingSegment> segments) {
  auto self = shared_from_this();
  if (closed_) co_return conn::kClosed;
  co_await write_lock_.Lock();
  if (datagrams_) {
    conn::IoResult w;
    for (const OutgoingSegment& s : segments) {
      const std::vector<uint8_t> datagram = sealer_->SealDatagram(s.metadata, s.payload, user_);
      w = co_await carrier_->Write(datagram);
      if (w.err) break;
    }
    write_lock_.Unlock();
    if (w.err) CloseHere();
    co_return w.err;
  }
  // One buffer kept for all sends: segments are sealed straight into it.
  send_buffer_.clear();
  for (const OutgoingSegment& s : segments)
    sealer_->SealInto(s.metadata, s.payload, send_buffer_);
  const auto& fragment = shape_.pattern.tcp_fragment;
  conn::IoResult w;
  if (fragment.enable) {
    w = co_await WriteFragmented(*carrier_, send_buffer_, fragment.max_sleep_ms);
  } else {
    w = co_await carrier_->Write(send_buffer_);
  }
  write_lock_.Unlock();
  if (w.err) CloseHere();
  co_return w.err;
}

void Underlay::SpawnSend(Metadata m) {
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), m]() -> Task<void> { co_await self->Send(m, kNoPayload); },
      asio::detached);
}

void Underlay::ArmKeepalive() {
  keepalive_timer_.expires_after(kKeepaliveInterval);
  keepalive_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    if (!self->sessions_.empty()) {
      // An acknowledgement of any session: the server hears from the address again.
      const SessionPtr& s = self->sessions_.begin()->second;
      Metadata m;
      m.type = AckType(Role::kClient);
      {
        std::lock_guard lock(s->mu_);
        s->Stamp(m);
      }
      self->SpawnSend(m);
    }
    self->ArmKeepalive();
  });
}

void Underlay::SpawnSendUntilAnswered(Metadata m, std::vector<uint8_t> payload) {
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), m, p = std::move(payload)]() mutable {
        return self->SendUntilAnswered(m, std::move(p));
      },
      asio::detached);
}

Task<void> Underlay::SendUntilAnswered(Metadata m, std::vector<uint8_t> payload) {
  auto self = shared_from_this();
  const uint64_t key = RequestKey(m.type, m.session_id);
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  unanswered_[key] = timer;
  auto waiting = [&] {
    auto it = unanswered_.find(key);
    return it != unanswered_.end() && it->second == timer;
  };
  auto wait = kFirstRequestWait;
  for (int i = 0; i < kRequestSends && !closed_; ++i) {
    if (Error err = co_await Send(m, payload)) break;
    timer->expires_after(wait);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!waiting()) co_return;
    wait *= 2;
  }
  if (waiting()) unanswered_.erase(key);
}

void Underlay::Answered(ProtocolType request, uint32_t session_id) {
  auto it = unanswered_.find(RequestKey(request, session_id));
  if (it == unanswered_.end()) return;
  it->second->cancel();
  unanswered_.erase(it);
}

void Underlay::Remove(uint32_t id) {
  if (!sessions_.erase(id)) return;
  if (datagrams_) {
    ended_.insert(id);
    ended_order_.push_back(id);
    if (ended_order_.size() > kEndedRemembered) {
      ended_.erase(ended_order_.front());
      ended_order_.pop_front();
    }
  }
  if (role_ != Role::kClient) return;
  if (--counted_ > 0 || closed_) return;
  if (client_->close_when_idle) {
    CloseHere();
    return;
  }
  idle_timer_.expires_after(kIdleUnderlayTimeout);
  idle_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec && self->counted_.load() == 0) self->CloseHere();
  });
}

void Underlay::Close() {
  asio::post(executor_, [self = shared_from_this()] { self->CloseHere(); });
}

void Underlay::CloseHere() {
  if (closed_.exchange(true)) return;
  carrier_->Close();
  idle_timer_.cancel();
  keepalive_timer_.cancel();
  for (auto& [key, timer] : unanswered_)
    timer->cancel();
  unanswered_.clear();
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [id, s] : sessions)
    s->OnUnderlayEnded();
}

}  // namespace tarsel::transport::mieru
