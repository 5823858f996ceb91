/*
 * Turns HTTP requests into datagrams for one mKCP listener and the listener's writes back into
 * streamed responses. A request body is read whole, tied to a ServerSession by id, split into
 * datagrams and queued in SessionsConn, where mKCP reads them. In the other direction, mKCP writes
 * to an address text, which is looked up to find the session, whose queue is drained by the
 * responses open at that time. Sessions sit in two maps under one mutex, and a periodic sweep ends
 * the idle ones. Work crosses executors, so timers and the mKCP listener are touched by posting to
 * the executor that owns them.
 */
#include "transport/mekya/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <list>
#include <optional>

#include "common/convert/base64.h"
#include "common/net/conn/channel_receive.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/packet_conn.h"
#include "transport/mekya/bundle.h"
#include "transport/mekya/wait_until.h"

namespace tarsel::transport::mekya {

namespace asio = boost::asio;
namespace http2 = component::http2;
using conn::IoResult;
using conn::Task;

namespace {

using PacketChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<uint8_t>)>;

// A session's outgoing queue has at most this many places, whatever "packet-writing-buffer"
// asks: the queue of a session nobody reads would otherwise grow with the setting.
constexpr int64_t kMaxWritingBuffer = 4096;

// Bytes of bundles one write of a response gathers from the queue.
constexpr size_t kWriteBatch = 64 * 1024;

// Counts in the clock's own duration unit, so an idle limit has to be converted to that unit
// before it is compared with these values, as Sweep does.
int64_t NowTicks() {
  return conn::Clock::now().time_since_epoch().count();
}

// One open response of a session; evicting it ends its wait from any thread.
struct Writing {
  conn::Executor ex;
  // Points at a local of the Respond coroutine, so it has to be null again before that coroutine's
  // frame goes away.
  asio::steady_timer* timer = nullptr;  // the wait in progress, on `ex`
  bool evicted = false;                 // on `ex`
};

}  // namespace

// The state shared by the requests that carry one session id. Requests may run on different
// executors, so the flags are atomic, the queue is a concurrent channel and the list of open
// responses is under mu_.
class ServerSession {
 public:
  // The address text is the remote's text, a slash and the encoded id: an id of the bytes "abc"
  // ends it with "/YWJj". The URL alphabet has no slash, so two ids cannot give the same text. The
  // remote is that of the request that opened the session, and later requests from elsewhere do
  // not change it. The queue size is clamped: -1 becomes 0 and 10000 becomes 4096.
  ServerSession(std::string id, conn::Addr remote, conn::Executor ex, int64_t writing_buffer)
      : id_(std::move(id)),
        addr_(conn::Addr::Custom(
            "tcp",
            remote.String() + "/" +
                common::convert::EncodeBase64(common::convert::kRawURLEncoding, id_),
            remote)),
        writer_(ex,
                static_cast<size_t>(std::clamp<int64_t>(writing_buffer, 0, kMaxWritingBuffer))) {
    // Without this the time would stay 0 until the first request touches the session, and a sweep
    // in between could take it for long idle.
    Touch();
  }

  const std::string& Id() const { return id_; }
  const conn::Addr& Addr() const { return addr_; }
  bool Ended() const { return closed_.load(); }
  void Touch() { last_active_.store(NowTicks()); }
  int64_t LastActive() const { return last_active_.load(); }
  // Keeps Sweep from ending a session that has a response open but nothing to send, whose last
  // activity may be older than the idle limit.
  bool Responding() {
    std::lock_guard lock(mu_);
    return !writing_.empty();
  }

  // From mKCP: never waits; a full queue drops the datagram and mKCP sends it again.
  IoResult Write(std::span<const uint8_t> p) {
    if (closed_.load()) return {0, cancel::kCanceled};
    (void)writer_.try_send(boost::system::error_code{}, std::vector<uint8_t>(p.begin(), p.end()));
    // The full length is reported for a dropped datagram too, so the caller cannot tell a drop
    // from a send.
    return {p.size(), {}};
  }

  void Close() {
    // The exchange lets one caller through, so the channel is closed once even when Sweep and the
    // listener's Close both get here.
    if (closed_.exchange(true)) return;
    writer_.close();
  }

  // The response loop of one request, after its head.
  Task<void> Respond(http2::ResponseWriter& w, const Config& cfg) {
    // The timer and the eviction handler both use this executor, which is why it is stored in the
    // Writing.
    const conn::Executor ex = co_await asio::this_coro::executor;
    auto writing = std::make_shared<Writing>(Writing{ex, nullptr, false});
    Begin(writing, cfg.MaxSimultaneousWriteConnection);
    // Set once for the whole response, not per wait: each wait below gets what is left of the same
    // period.
    asio::steady_timer timer(ex, cfg.WriteDuration());
    writing->timer = &timer;
    int64_t written = 0;
    std::vector<uint8_t> bundle;
    // The response ends on time even while mKCP keeps the queue full: the client holds a
    // request in flight for each open response, and a few endless ones would leave it none to
    // post its own datagrams with.
    while (!writing->evicted && timer.expiry() > conn::Clock::now()) {
      // Takes what is already queued without suspending, and waits on the timer only when the
      // queue is empty.
      std::optional<std::vector<uint8_t>> packet = conn::TakeQueued<std::vector<uint8_t>>(writer_);
      if (!packet) {
        conn::WaitedItem<std::vector<uint8_t>> next =
            co_await conn::WaitForItem<std::vector<uint8_t>>(writer_, timer);
        if (next.what != conn::Waited::kItem) break;  // time is up, evicted, or the session ended
        packet = std::move(next.item);
      }
      bundle.clear();
      (void)AppendBundle(bundle, *packet);
      // The datagrams queued meanwhile go in the same write: one write a datagram carried too
      // few of them within the response's time when the machine was busy.
      while (bundle.size() < kWriteBatch &&
             (cfg.MaxWriteSize <= 0 ||
              written + static_cast<int64_t>(bundle.size()) < cfg.MaxWriteSize)) {
        // Size is checked before a datagram is taken, so the last one may pass the limit: with
        // MaxWriteSize 1000 and 990 bytes gathered, one more is still added whole. A datagram is
        // never split or put back.
        std::optional<std::vector<uint8_t>> more = conn::TakeQueued<std::vector<uint8_t>>(writer_);
        if (!more) break;
        (void)AppendBundle(bundle, *more);
      }
      IoResult r = co_await w.Write(bundle);
      // The datagrams of a failed write have already left the queue, so they are not offered to
      // another response.
      if (r.err) break;
      Touch();
      written += static_cast<int64_t>(bundle.size());
      if (cfg.MaxWriteSize > 0 && written >= cfg.MaxWriteSize) break;
    }
    // An eviction posted earlier may run after this coroutine has ended. It holds the Writing by
    // shared pointer and must find no timer there.
    writing->timer = nullptr;
    Finish(writing);
  }

 private:
  // Registers a response and evicts the oldest ones beyond max_open. With max_open 1 and A open,
  // adding B makes two, so A is taken off the list and told to end. A value below 1 sets no limit.
  void Begin(const std::shared_ptr<Writing>& writing, int64_t max_open) {
    std::vector<std::shared_ptr<Writing>> evicted;
    {
      std::lock_guard lock(mu_);
      writing_.push_back(writing);
      while (max_open >= 1 && static_cast<int64_t>(writing_.size()) > max_open) {
        evicted.push_back(writing_.front());
        writing_.pop_front();
      }
    }
    for (auto& e : evicted) {
      asio::post(e->ex, [e] {
        // The flag is needed besides the cancel: if the response is in the middle of a write, no
        // wait is there to cancel, and the loop sees the flag when the write returns.
        e->evicted = true;
        if (e->timer) e->timer->cancel();
      });
    }
  }

  // An evicted response is already off the list, in which case the search finds nothing.
  void Finish(const std::shared_ptr<Writing>& writing) {
    std::lock_guard lock(mu_);
    for (auto it = writing_.begin(); it != writing_.end(); ++it) {
      if (*it == writing) {
        writing_.erase(it);
        break;
      }
    }
  }

  std::string id_;
  conn::Addr addr_;
  PacketChannel writer_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> last_active_{0};
  std::mutex mu_;
  std::list<std::shared_ptr<Writing>> writing_;
};

// The datagram connection under the mKCP listener: what the sessions' requests carry comes in
// with the session as the sender, and what mKCP writes to a session goes to its responses.
class SessionsConn final : public conn::PacketConn {
 public:
  struct Packet {
    conn::Addr from;
    std::vector<uint8_t> data;
  };
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Packet)>;
  static constexpr size_t kReadQueue = 16;

  // The owner is held weakly because the listener holds this object; a shared pointer would keep
  // both alive for good.
  SessionsConn(conn::Executor ex, std::weak_ptr<Listener> owner)
      : ex_(std::move(ex)), owner_(std::move(owner)), read_(ex_, kReadQueue) {}

  // From a request's handler: waits while the queue is full.
  Task<Error> Deliver(const ServerSession& s, std::vector<uint8_t> data) {
    const boost::system::error_code none;
    Packet packet{s.Addr(), std::move(data)};
    auto sending = read_.async_send(none, std::move(packet), asio::as_tuple(asio::use_awaitable));
    auto sent = co_await std::move(sending);
    // A send fails once Close has closed the queue, including one that was waiting for room.
    if (std::get<0>(sent)) co_return conn::kClosed;
    co_return Error{};
  }

  conn::Executor get_executor() override { return ex_; }

  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto got =
        co_await conn::ReceiveBefore<Packet>(read_, ex_, read_deadline_, read_timer_, closed_);
    // No packet means either that the connection was closed or that the deadline passed; closed_
    // tells which.
    if (!got)
      co_return conn::ReadFromResult{0, {}, closed_.load() ? conn::kClosed : conn::kTimeout};
    // Cut to the reader's room as a datagram socket does (the mKCP listener reads into
    // 16 KiB, far above any datagram mKCP sends); an error here would end its read loop.
    const size_t n = std::min(p.size(), got->data.size());
    std::copy_n(got->data.begin(), n, p.begin());
    co_return conn::ReadFromResult{n, got->from, {}};
  }

  Task<IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    // Nothing below waits, so checking the deadline once on entry is enough.
    if (write_deadline_ != conn::kNoDeadline && conn::Clock::now() >= write_deadline_)
      co_return IoResult{0, conn::kTimeout};
    if (closed_.load()) co_return IoResult{0, conn::kClosed};
    auto owner = owner_.lock();
    // A session that was swept or closed is no longer in the map, so mKCP gets kClosed for its
    // address.
    std::shared_ptr<ServerSession> s = owner ? owner->Find(addr.String()) : nullptr;
    if (!s) co_return IoResult{0, conn::kClosed};
    co_return s->Write(p);
  }

  Error Close() override {
    if (closed_.exchange(true)) return {};
    read_.close();
    return {};
  }
  conn::Addr LocalAddr() override { return conn::Addr::Custom("mekya", "mekya"); }
  Error SetReadDeadline(conn::Deadline t) override {
    read_deadline_ = t;
    if (read_timer_) read_timer_->cancel();
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    write_deadline_ = t;
    return {};
  }

 private:
  conn::Executor ex_;
  std::weak_ptr<Listener> owner_;
  Channel read_;
  std::atomic<bool> closed_{false};
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
  asio::steady_timer* read_timer_ = nullptr;
};

Result<std::shared_ptr<Listener>> Listener::Listen(conn::Executor ex, const Config& cfg,
                                                   ServerLimits limits) {
  auto l = std::make_shared<Listener>(ex, cfg, limits);
  // Made here and not in the constructor, since the weak reference to the listener needs a shared
  // pointer that already owns it.
  l->pc_ = std::make_shared<SessionsConn>(ex, l);
  Result<std::shared_ptr<mkcp::Listener>> kcp = mkcp::Listener::Listen(l->pc_, cfg.KCP);
  if (!kcp) return kcp.error();
  l->mkcp_ = *kcp;
  asio::co_spawn(ex, l->Sweep(), asio::detached);
  return l;
}

Listener::Listener(conn::Executor ex, const Config& cfg, ServerLimits limits)
    : ex_(std::move(ex)), cfg_(cfg), limits_(limits) {}

Listener::~Listener() {
  if (pc_) pc_->Close();
}

conn::Addr Listener::LocalAddr() {
  return outer_ ? outer_->LocalAddr() : pc_->LocalAddr();
}

size_t Listener::Sessions() {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

// Gives a shared pointer, so the session stays alive for the caller even if it is removed right
// after the lock is released.
std::shared_ptr<ServerSession> Listener::Find(const std::string& addr_text) {
  std::lock_guard lock(mu_);
  auto it = by_addr_.find(addr_text);
  return it == by_addr_.end() ? nullptr : it->second;
}

// Both maps change under one lock, so an id is found in both or in neither.
void Listener::Remove(const ServerSession& s) {
  std::lock_guard lock(mu_);
  sessions_.erase(s.Id());
  by_addr_.erase(s.Addr().String());
}

Result<std::shared_ptr<ServerSession>> Listener::GetSession(const std::string& id,
                                                            const conn::Addr& remote) {
  std::lock_guard lock(mu_);
  // Checked under the lock: Close sets closed_ before it takes mu_ to empty the maps, so a session
  // added just before is cleared there and none can be added afterwards.
  if (closed_.load()) return conn::kClosed;
  if (auto it = sessions_.find(id); it != sessions_.end()) return it->second;
  // Applies to new ids alone; with the maximum reached, requests of open sessions still go
  // through.
  if (sessions_.size() >= limits_.max_sessions) return Error::New("mekya: too many sessions");
  auto s = std::make_shared<ServerSession>(id, remote, ex_, cfg_.PacketWritingBuffer);
  sessions_[id] = s;
  by_addr_[s->Addr().String()] = s;
  return s;
}

Task<void> Listener::Sweep() {
  // A weak reference, locked after each wait, lets the listener be destroyed while the sweep
  // sleeps. The idle limit is copied for the same reason.
  auto weak = weak_from_this();
  const auto idle = limits_.session_idle;
  asio::steady_timer timer(ex_);
  for (;;) {
    // With a limit of 60 seconds it wakes every 15, so a session ends about 60 to 75 seconds after
    // its last activity. The floor keeps a tiny limit from making this loop spin.
    timer.expires_after(std::max<std::chrono::milliseconds>(idle / 4, kTimerFloor));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto self = weak.lock();
    if (!self || self->closed_.load()) co_return;
    const int64_t cutoff =
        NowTicks() - std::chrono::duration_cast<conn::Clock::duration>(idle).count();
    // Collected first and removed after the lock is released, because Remove takes the same
    // non-recursive mutex and erases from the map being walked.
    std::vector<std::shared_ptr<ServerSession>> expired;
    {
      std::lock_guard lock(self->mu_);
      for (auto& [id, s] : self->sessions_) {
        if (s->LastActive() < cutoff && !s->Responding()) expired.push_back(s);
      }
    }
    for (auto& s : expired) {
      self->Remove(*s);
      s->Close();
    }
  }
}

namespace {

// The standard error reply: the status and the text as a plain-text body.
Task<void> ReplyError(http2::ResponseWriter& w, int status, const std::string& text) {
  w.Header().emplace_back("content-type", "text/plain; charset=utf-8");
  w.Header().emplace_back("x-content-type-options", "nosniff");
  if (Error err = co_await w.WriteHeader(status)) co_return;
  const std::string body = text + "\n";
  co_await w.Write({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

}  // namespace

// Sets `session` only after the body was read and a session was found or made, so a request
// refused earlier opens none. Status 200 implies that it is set, which Handle relies on.
Task<Listener::Answer> Listener::TakeIn(http2::ServerRequest& req,
                                        std::shared_ptr<ServerSession>& session) {
  const std::string header = http2::GetField(req.fields, "x-session-id");
  Result<std::string> id = common::convert::DecodeBase64(common::convert::kRawURLEncoding, header);
  if (!id || header.find_first_of("\r\n") != std::string::npos)
    co_return Answer{400, "invalid session id"};
  std::vector<uint8_t> body;
  if (req.body) {
    std::vector<uint8_t> room(16384);
    for (;;) {
      IoResult r = co_await req.body->Read(room);
      // The bytes are kept before the error is looked at, since a read may give its last bytes
      // together with kEOF.
      body.insert(body.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(r.n));
      if (body.size() > limits_.max_body) co_return Answer{413, "http: request body too large"};
      if (Is(r.err, conn::kEOF)) break;
      if (r.err) co_return Answer{400, r.err.text()};
    }
  }
  conn::Addr remote = req.remote.IsNull() ? conn::Addr::Custom("tcp", "") : req.remote;
  Result<std::shared_ptr<ServerSession>> s = GetSession(*id, remote);
  if (!s) {
    const int status = Is(s.error(), conn::kClosed) ? 500 : 503;
    co_return Answer{status, s.error().text()};
  }
  session = *s;
  session->Touch();
  BundleReader bundles;
  bundles.Feed(body);
  while (auto packet = bundles.Next()) {
    // Checked for each datagram because Deliver can wait on a full queue, and the session may end
    // meanwhile.
    if (session->Ended()) co_return Answer{400, cancel::kCanceled.text()};
    Task<Error> delivering = pc_->Deliver(*session, std::move(*packet));
    if (Error err = co_await std::move(delivering)) co_return Answer{400, err.text()};
  }
  // Bytes left over mean a bundle was cut short. The complete datagrams before it have already
  // been delivered, so a 400 here does not undo them.
  if (bundles.Pending() > 0) co_return Answer{400, bundles.End().text()};
  co_return Answer{200, {}};
}

Task<void> Listener::Handle(http2::ServerRequest& req, http2::ResponseWriter& w) {
  std::shared_ptr<ServerSession> session;
  Answer answer = co_await TakeIn(req, session);
  if (answer.status != 200) {
    co_await ReplyError(w, answer.status, answer.text);
    co_return;
  }
  if (Error err = co_await w.WriteHeader(200)) co_return;
  co_await session->Respond(w, cfg_);
  // Restarts the idle period at the end of the response, giving the client the full limit to send
  // its next request.
  session->Touch();
}

http2::Handler Listener::Handler() {
  // The captured pointer keeps the listener alive as long as the handler. The task it returns
  // holds only a raw `this` and references to the request and writer, so all of them must outlive
  // it.
  return [self = shared_from_this()](http2::ServerRequest& req,
                                     http2::ResponseWriter& w) -> Task<void> {
    return self->Handle(req, w);
  };
}

// Static, with the listener passed by value, so the coroutine's frame owns a reference until
// `outer` fails.
Task<void> Listener::AcceptLoop(std::shared_ptr<Listener> self, conn::ListenerPtr outer,
                                component::httpserver::ServerOptions options) {
  const http2::Handler handler = self->Handler();
  for (;;) {
    Result<conn::ConnPtr> c = co_await outer->Accept();
    if (!c) co_return;
    asio::co_spawn((*c)->get_executor(), component::httpserver::ServeConn(*c, handler, options),
                   asio::detached);
  }
}

void Listener::Serve(conn::ListenerPtr outer, component::httpserver::ServerOptions options) {
  outer_ = outer;
  asio::co_spawn(outer->get_executor(), AcceptLoop(shared_from_this(), outer, std::move(options)),
                 asio::detached);
}

Task<Result<conn::ConnPtr>> Listener::Accept() {
  Result<conn::ConnPtr> c = co_await mkcp_->Accept();
  // Whatever error mKCP gives, callers see kClosed.
  if (!c) co_return conn::kClosed;
  co_return c;
}

Error Listener::Close() {
  if (closed_.exchange(true)) return {};
  // Moved out under the lock and closed after it, so no session is closed while mu_ is held.
  std::vector<std::shared_ptr<ServerSession>> sessions;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_)
      sessions.push_back(s);
    sessions_.clear();
    by_addr_.clear();
  }
  for (auto& s : sessions)
    s->Close();
  Error err;
  // The mKCP listener's state belongs to its executor.
  asio::dispatch(ex_, [kcp = mkcp_, pc = pc_] {
    // The lambda owns both objects, so they live until it has run even if the listener is
    // destroyed first.
    kcp->Close();
    pc->Close();
  });
  if (outer_) {
    conn::ListenerPtr outer = outer_;
    // Closing `outer` on its own executor makes the pending Accept fail, which ends AcceptLoop and
    // drops its reference to this listener.
    asio::dispatch(outer->get_executor(), [outer] { outer->Close(); });
  }
  return err;
}

}  // namespace tarsel::transport::mekya
