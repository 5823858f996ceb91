/*
 * Drives one HTTP/3 session from a single loop and lets coroutines wait for what it brings in. Run
 * waits for the QUIC connection to change, pumps the session, records the end in ended_, queues
 * new request streams in heads_ and wakes the waiters. The calls for a stream check the session's
 * state and, if nothing is there yet, sleep until the next wake and check again. Those that queue
 * bytes flush the connection themselves. No lock guards the shared state, so all of it has to stay
 * on the connection's executor.
 */
#include "transport/quic/http3/live_session.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>

#include "common/net/conn/errors.h"

namespace tarsel::transport::quic::http3 {

namespace {
// Waiters look again this often, so that nothing depends on a wake-up alone.
constexpr auto kRecheck = std::chrono::milliseconds(200);
const Error ErrCancelled = Error::New("http3: stream cancelled");
}  // namespace

Result<std::shared_ptr<LiveSession>> LiveSession::Start(std::shared_ptr<QuicConn> quic,
                                                        Session::Side side,
                                                        Session::Options options) {
  auto session = Session::New(quic->Quic(), side, std::move(options));
  if (!session) return session.error();
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<LiveSession> live(new LiveSession(std::move(quic), std::move(*session)));
  live->quic_->Flush();
  boost::asio::co_spawn(live->quic_->get_executor(), live->Run(), boost::asio::detached);
  return live;
}

nc::Task<void> LiveSession::Run() {
  // Keeps the object alive while the loop runs, even when every caller has dropped its pointer; it
  // is let go only after ended_ is set.
  auto self = shared_from_this();
  // What arrived before the session started is read at once.
  for (bool first = true; !ended_; first = false) {
    if (!first) co_await quic_->WaitChange(nc::Clock::now() + std::chrono::seconds(1));
    if (Error err = session_->Pump()) {
      // Set before the close is awaited, so calls that run while Close is suspended already fail.
      ended_ = err;
      co_await quic_->Close(0x101, "");  // H3_GENERAL_PROTOCOL_ERROR
    } else if (quic_->Quic().Closed()) {
      // Err() may hold nothing after a close. ended_ needs some error all the same, or this loop
      // would go on and the waiters with it.
      ended_ = quic_->Err() ? quic_->Err() : Error::New("http3: connection closed");
    }
    for (uint64_t stream : session_->TakeNewRequestHeads())
      heads_.push_back(stream);
    quic_->Flush();
    changed_.Wake();
  }
}

nc::Task<void> LiveSession::WaitChange() {
  co_await changed_.Wait(nc::Clock::now() + kRecheck);
}

Result<uint64_t> LiveSession::Request(const Headers& headers, bool body) {
  if (ended_) return ended_;
  auto stream = session_->SubmitRequest(headers, body);
  if (!stream) return stream.error();
  session_->BoundReceived(*stream);
  quic_->Flush();
  return *stream;
}

nc::Task<Result<uint64_t>> LiveSession::Accept() {
  auto self = shared_from_this();
  for (;;) {
    // Queued requests are handed out before the end is reported: with two in the queue when the
    // connection ends, two calls still return streams and the third gets the error.
    if (!heads_.empty()) {
      const uint64_t stream = heads_.front();
      heads_.pop_front();
      session_->BoundReceived(stream);
      co_return stream;
    }
    if (ended_) co_return ended_;
    co_await WaitChange();
  }
}

Error LiveSession::Respond(uint64_t stream, const Headers& headers) {
  if (ended_) return ended_;
  Error err = session_->SubmitStreamedResponse(stream, headers);
  quic_->Flush();
  return err;
}

Error LiveSession::StreamError(uint64_t stream) {
  auto& messages = session_->Messages();
  auto it = messages.find(stream);
  // Checked before ended_, so a stream the peer reset keeps that reason after the connection has
  // ended too.
  if (it != messages.end() && it->second.reset) return Error::New("http3: stream reset by peer");
  if (ended_) return ended_;
  return {};
}

nc::Task<Result<Headers>> LiveSession::Head(uint64_t stream) {
  auto self = shared_from_this();
  for (;;) {
    // Looked up again in each round, because other coroutines may remove the entry during the wait
    // and an iterator kept across it would dangle.
    auto& messages = session_->Messages();
    auto it = messages.find(stream);
    if (it != messages.end() && it->second.headers_done) co_return it->second.headers;
    if (Error err = StreamError(stream)) co_return err;
    // A missing entry alone may just mean that nothing has arrived yet; only together with
    // Forgotten does it end the wait.
    if (it == messages.end() && session_->Forgotten(stream)) co_return ErrCancelled;
    co_await WaitChange();
  }
}

nc::Task<nc::IoResult> LiveSession::Read(uint64_t stream, std::span<uint8_t> p) {
  auto self = shared_from_this();
  // ReadBody could return only 0 for an empty span, which the loop would take for "no data yet"
  // and keep waiting.
  if (p.empty()) co_return nc::IoResult{};
  for (;;) {
    // Buffered bytes go out before any end or error is reported. With 10 bytes left of a complete
    // body and a span of 4, the calls return 4, 4 and 2 bytes, then kEOF.
    const size_t n = session_->ReadBody(stream, p);
    if (n > 0) {
      quic_->Flush();
      co_return nc::IoResult{n, {}};
    }
    auto& messages = session_->Messages();
    auto it = messages.find(stream);
    if (it != messages.end() && it->second.complete) co_return nc::IoResult{0, nc::kEOF};
    if (Error err = StreamError(stream)) co_return nc::IoResult{0, err};
    if (it == messages.end() && session_->Forgotten(stream))
      co_return nc::IoResult{0, ErrCancelled};
    co_await WaitChange();
  }
}

nc::Task<nc::IoResult> LiveSession::Write(uint64_t stream, std::span<const uint8_t> p) {
  auto self = shared_from_this();
  size_t done = 0;
  while (done < p.size()) {
    // These checks run again after each wait, so a stream cancelled meanwhile ends the write. On
    // failure the count tells how many bytes were queued, not how many the peer received.
    if (ended_) co_return nc::IoResult{done, ended_};
    if (session_->Forgotten(stream)) co_return nc::IoResult{done, ErrCancelled};
    if (Error err = session_->SendError(stream)) co_return nc::IoResult{done, err};
    const size_t room = session_->BodyRoom(stream);
    if (room == 0) {
      co_await WaitChange();
      continue;
    }
    // Takes what fits now: 16384 bytes with room for 10000 queue 10000, and the remaining 6384
    // follow once there is room again.
    const size_t n = std::min(p.size() - done, room);
    Error err = session_->WriteBody(stream, p.subspan(done, n));
    quic_->Flush();
    if (err) co_return nc::IoResult{done, err};
    done += n;
  }
  co_return nc::IoResult{done, {}};
}

Error LiveSession::End(uint64_t stream) {
  if (ended_) return ended_;
  if (session_->Forgotten(stream)) return ErrCancelled;
  Error err = session_->EndBody(stream);
  quic_->Flush();
  return err;
}

nc::Task<Result<std::map<uint64_t, uint64_t>>> LiveSession::PeerSettings(nc::Deadline until) {
  auto self = shared_from_this();
  for (;;) {
    // Settings that have arrived are returned even if the connection has since ended or `until`
    // has passed.
    if (session_->PeerSettings()) co_return *session_->PeerSettings();
    if (ended_) co_return ended_;
    if (nc::Clock::now() >= until) co_return nc::kTimeout;
    // Capped by the deadline: with 50 ms left it waits at most 50 ms, not the full recheck
    // interval.
    co_await changed_.Wait(std::min(until, nc::Clock::now() + kRecheck));
  }
}

Error LiveSession::SendDatagram(uint64_t stream, std::span<const uint8_t> payload) {
  if (ended_) return ended_;
  Error err = session_->SendDatagram(stream, payload);
  quic_->Flush();
  return err;
}

nc::Task<Result<std::vector<uint8_t>>> LiveSession::ReceiveDatagram(uint64_t stream) {
  auto self = shared_from_this();
  for (;;) {
    // Datagrams already received are handed out before a reset, the end of the peer's message or
    // the end of the connection stops the wait.
    if (auto d = session_->TakeDatagram(stream)) co_return std::move(*d);
    if (Error err = StreamError(stream)) co_return err;
    auto& messages = session_->Messages();
    if (auto it = messages.find(stream); it != messages.end() && it->second.complete)
      co_return nc::kEOF;
    if (session_->Forgotten(stream)) co_return ErrCancelled;
    co_await WaitChange();
  }
}

void LiveSession::Cancel(uint64_t stream) {
  if (ended_ || session_->Forgotten(stream)) return;
  session_->ResetStream(stream, kRequestCancelled);
  quic_->Flush();
  // A Read or Write waiting on this stream sees the cancellation now instead of at its next
  // recheck.
  changed_.Wake();
}

void LiveSession::Forget(uint64_t stream) {
  if (ended_ || session_->Forgotten(stream)) return;
  auto& messages = session_->Messages();
  auto it = messages.find(stream);
  // Both directions have to be finished for a quiet release. A complete response to a request
  // whose own body is still open is therefore cancelled as well.
  if (it == messages.end() || !it->second.complete || !session_->BodyEnded(stream)) {
    Cancel(stream);
    return;
  }
  session_->Forget(stream);
}

nc::Task<void> LiveSession::Close() {
  auto self = shared_from_this();
  if (!ended_) {
    // Set before the await, so a second Close skips the connection and only wakes the waiters.
    ended_ = Error::New("http3: connection closed");
    co_await quic_->Close(0x100, "");  // H3_NO_ERROR
  }
  changed_.Wake();
}

}  // namespace tarsel::transport::quic::http3
