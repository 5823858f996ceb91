#include "transport/mekya/client.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <set>

#include "common/convert/base64.h"
#include "common/net/conn/channel_receive.h"
#include "common/net/conn/connection_places.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/mekya/bundle.h"
#include "transport/mekya/wait_until.h"
#include "transport/mkcp/conn.h"

namespace tarsel::transport::mekya {

namespace asio = boost::asio;
using conn::IoResult;
using conn::Task;
using namespace asio::experimental::awaitable_operators;

namespace {

using Channel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<uint8_t>)>;

// The carrier of one mKCP conversation: every WriteTo is one datagram for the server, every
// ReadFrom one datagram from it; the address is ignored (there is one peer).
class ClientSession final : public conn::PacketConn,
                            public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(conn::Executor ex, std::shared_ptr<RoundTripper> rt, const Config& cfg,
                std::string id, cancel::ContextPtr ctx)
      : ex_(std::move(ex)),
        rt_(std::move(rt)),
        cfg_(cfg),
        id_(std::move(id)),
        ctx_(std::move(ctx)),
        writer_(rt_->get_executor(), kQueueCapacity),
        reader_(ex_, kQueueCapacity),
        local_(conn::Addr::Custom("mekya", id_)),
        remote_(conn::Addr::Custom("mekya", cfg.URL)) {}

  void Start() {
    auto self = shared_from_this();
    stop_after_ = ctx_->AfterFunc([weak = weak_from_this()] {
      if (auto s = weak.lock()) s->Close();
    });
    asio::co_spawn(rt_->get_executor(), KeepRunning(self), asio::detached);
  }

  conn::Executor get_executor() override { return ex_; }

  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto got = co_await conn::ReceiveBefore<std::vector<uint8_t>>(reader_, ex_, read_deadline_,
                                                                  read_timer_, closed_);
    if (!got) co_return conn::ReadFromResult{0, {}, closed_.load() ? Ended() : conn::kTimeout};
    // A datagram longer than the buffer loses its rest, as a datagram socket does.
    const size_t n = std::min(p.size(), got->size());
    std::copy_n(got->begin(), n, p.begin());
    co_return conn::ReadFromResult{n, remote_, {}};
  }

  Task<IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr&) override {
    std::vector<uint8_t> copy(p.begin(), p.end());
    for (;;) {
      if (closed_.load()) co_return IoResult{0, Ended()};
      if (writer_.try_send(boost::system::error_code{}, copy)) co_return IoResult{p.size(), {}};
      if (write_deadline_ != conn::kNoDeadline && conn::Clock::now() >= write_deadline_)
        co_return IoResult{0, conn::kTimeout};
      asio::steady_timer timer(ex_, WaitUntil(write_deadline_));
      write_timer_ = &timer;
      auto send = writer_.async_send(boost::system::error_code{}, copy,
                                     asio::as_tuple(asio::use_awaitable));
      auto expire = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      auto first = co_await (std::move(send) || std::move(expire));
      write_timer_ = nullptr;
      if (first.index() == 0 && !std::get<0>(std::get<0>(first))) co_return IoResult{p.size(), {}};
    }
  }

  Error Close() override {
    if (closed_.exchange(true)) return {};
    if (stop_after_) stop_after_();
    writer_.close();
    reader_.close();
    // The requests in flight belong to the client's strand.
    asio::post(rt_->get_executor(), [self = shared_from_this()] {
      for (PostResponse* r : self->responses_)
        r->Cancel();
      self->in_flight_changed_.Wake();
    });
    return {};
  }

  conn::Addr LocalAddr() override { return local_; }
  Error SetReadDeadline(conn::Deadline t) override {
    read_deadline_ = t;
    if (read_timer_) read_timer_->cancel();
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    write_deadline_ = t;
    if (write_timer_) write_timer_->cancel();
    return {};
  }

 private:
  enum class Added { kTaken, kHeld, kSendNow };

  Error Ended() const {
    Error err = ctx_->Err();
    return err ? err : cancel::kCanceled;
  }

  // Step of one cycle: the packet goes into the body unless the bound says the next request.
  Added Add(std::vector<uint8_t>& body, std::vector<uint8_t> packet,
            std::optional<std::vector<uint8_t>>& next_write) const {
    const int64_t bound = cfg_.MaxRequestSize > 0 ? cfg_.MaxRequestSize : kMaxRequestBody;
    if (static_cast<int64_t>(body.size() + packet.size() + 2) > bound) {
      if (!body.empty()) {
        next_write = std::move(packet);
        return Added::kHeld;
      }
      // Could never fit: it goes alone.
      (void)AppendBundle(body, packet);
      return Added::kSendNow;
    }
    if (AppendBundle(body, packet)) return Added::kSendNow;  // longer than a bundle: lost
    return Added::kTaken;
  }

  static Task<void> KeepRunning(std::shared_ptr<ClientSession> self) {
    const conn::Executor ex = self->rt_->get_executor();
    std::optional<std::vector<uint8_t>> next_write;
    while (!self->closed_.load()) {
      std::vector<uint8_t> body;
      bool has_packet = false;
      bool send_now = false;
      asio::steady_timer timer(ex, self->cfg_.PollingInterval());
      if (next_write) {
        timer.expires_after(self->cfg_.WriteDelay());
        has_packet = true;
        std::vector<uint8_t> held = std::move(*next_write);
        next_write.reset();
        send_now = self->Add(body, std::move(held), next_write) != Added::kTaken;
      }
      while (!send_now) {
        // What is queued joins at once; the wait for more ends when the timer says, however
        // fast mKCP writes.
        if (has_packet && timer.expiry() <= conn::Clock::now()) break;
        std::optional<std::vector<uint8_t>> packet =
            conn::TakeQueued<std::vector<uint8_t>>(self->writer_);
        if (!packet) {
          if (timer.expiry() <= conn::Clock::now()) break;
          conn::WaitedItem<std::vector<uint8_t>> next =
              co_await conn::WaitForItem<std::vector<uint8_t>>(self->writer_, timer);
          if (next.what == conn::Waited::kClosed) co_return;  // the session ended
          if (next.what == conn::Waited::kTimeUp) break;
          packet = std::move(next.item);
        }
        if (!has_packet) {
          timer.expires_after(self->cfg_.WriteDelay());
          has_packet = true;
        }
        send_now = self->Add(body, std::move(*packet), next_write) != Added::kTaken;
      }
      while (self->in_flight_ >= kMaxRequestsInFlight && !self->closed_.load())
        co_await self->in_flight_changed_.Wait();
      if (self->closed_.load()) co_return;
      ++self->in_flight_;
      asio::co_spawn(ex, RoundTrip(self, std::move(body)), asio::detached);
    }
  }

  static Task<void> RoundTrip(std::shared_ptr<ClientSession> self, std::vector<uint8_t> body) {
    PostRequest request{.session_id = self->id_, .body = std::move(body), .obtained = {}};
    Task<Result<PostResponsePtr>> sending = self->rt_->RoundTrip(self->ctx_, std::move(request));
    Result<PostResponsePtr> response = co_await std::move(sending);
    // A failed request loses its datagrams; mKCP sends them again.
    if (response && !self->closed_.load()) {
      PostResponse* r = response->get();
      self->responses_.insert(r);
      BundleReader bundles;
      std::vector<uint8_t> room(16384);
      bool reading = true;
      while (reading && !self->closed_.load()) {
        IoResult got = co_await r->Read(room);
        bundles.Feed(std::span(room).first(got.n));
        while (auto packet = bundles.Next()) {
          const boost::system::error_code none;
          auto sending = self->reader_.async_send(none, std::move(*packet),
                                                  asio::as_tuple(asio::use_awaitable));
          auto sent = co_await std::move(sending);
          if (std::get<0>(sent)) {
            reading = false;
            break;
          }
        }
        if (got.err) reading = false;
      }
      self->responses_.erase(r);
    }
    --self->in_flight_;
    self->in_flight_changed_.Wake();
  }

  conn::Executor ex_;
  std::shared_ptr<RoundTripper> rt_;
  Config cfg_;
  std::string id_;
  cancel::ContextPtr ctx_;
  std::function<bool()> stop_after_;
  Channel writer_;
  Channel reader_;
  conn::Addr local_;
  conn::Addr remote_;
  std::atomic<bool> closed_{false};
  // The mKCP side's.
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
  asio::steady_timer* read_timer_ = nullptr;
  asio::steady_timer* write_timer_ = nullptr;
  // The client strand's.
  int in_flight_ = 0;
  conn::Waiters in_flight_changed_;
  std::set<PostResponse*> responses_;
};

}  // namespace

Result<std::shared_ptr<Client>> Client::New(DialFunc dial, Config cfg) {
  Result<std::string> url = NormalizeURL(cfg.URL);
  if (!url) return url.error();
  return std::make_shared<Client>(std::move(dial), std::move(cfg), std::move(*url));
}

Client::Client(DialFunc dial, Config cfg, std::string url)
    : dial_(std::move(dial)),
      cfg_(std::move(cfg)),
      url_(std::move(url)),
      ctx_(cancel::Context::WithCancel(cancel::Context::Background())) {
  cfg_.URL = url_;
}

Client::~Client() {
  Close();
}

std::shared_ptr<RoundTripper> Client::Transport() {
  std::lock_guard lock(mu_);
  return rt_;
}

Task<Result<conn::ConnPtr>> Client::Dial(cancel::ContextPtr ctx) {
  if (Error err = ctx_.first->Err()) co_return err;
  if (ctx) {
    if (Error err = ctx->Err()) co_return err;
  }
  const conn::Executor here = co_await asio::this_coro::executor;
  std::shared_ptr<RoundTripper> rt;
  {
    std::lock_guard lock(mu_);
    if (!rt_) {
      conn::ConnectionPlace place = conn::PlaceConnection(here);
      Result<std::shared_ptr<RoundTripper>> made =
          RoundTripper::New(conn::ConnectionExecutor(place), dial_, url_, cfg_.H2PoolSize);
      if (!made) co_return made.error();
      rt_ = *made;
      lease_ = place.lease;
    }
    rt = rt_;
  }
  uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) co_return Error::New("mekya: random source failed");
  const std::string id = common::convert::EncodeBase64(
      common::convert::kRawURLEncoding, std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  // The client's context ends every session; a session ends alone when its conversation does.
  auto session = std::make_shared<ClientSession>(here, rt, cfg_, id, ctx_.first);
  session->Start();
  Result<std::shared_ptr<mkcp::Conn>> kcp =
      mkcp::Conn::Dial(session, conn::Addr::Custom("mekya", url_), cfg_.KCP);
  if (!kcp) {
    session->Close();
    co_return kcp.error();
  }
  co_return conn::ConnPtr(*kcp);
}

Error Client::Close() {
  if (closed_.exchange(true)) return {};
  ctx_.second();
  std::shared_ptr<RoundTripper> rt = Transport();
  if (rt) asio::post(rt->get_executor(), [rt] { rt->Close(); });
  return {};
}

}  // namespace tarsel::transport::mekya
