#include "transport/sudoku/multiplex.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/cancel/wait.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/layer_conn.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/obfs/httpmask/tunnel_readiness.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;
using context::cancel::Context;
using context::cancel::ContextPtr;
using obfs::sudoku::TrimSpace;

namespace {

const Error kDialerClosed = Error::New("use of closed network connection");

// The session's carrier, which tells when it is closed: the session closes it however it ends.
class EndSignallingConn final : public conn::ForwardingConn {
 public:
  EndSignallingConn(conn::ConnPtr inner, context::cancel::CancelFunc ended)
      : ForwardingConn(std::move(inner)), ended_(std::move(ended)) {}

  Error Close() override {
    Error err = inner_->Close();
    ended_();
    return err;
  }

 private:
  context::cancel::CancelFunc ended_;
};

}  // namespace

conn::Task<bool> WaitMultiplexRetry(ContextPtr ctx, std::chrono::milliseconds d) {
  if (ctx->Err()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  if (d == std::chrono::milliseconds::max()) {
    timer->expires_at(asio::steady_timer::time_point::max());
  } else {
    timer->expires_after(d);
  }
  auto stop = ctx->AfterFunc([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  stop();
  co_return !ctx->Err();
}

mux::SessionConfig MultiplexSessionConfig() {
  mux::SessionConfig c;
  c.framing = mux::Framing::kSudoku;
  // Keep-alives keep the line from looking idle; a silent peer is not timed out here, its
  // connection's own end shows.
  c.keepalive_interval = std::chrono::seconds(15);
  c.keepalive_timeout = std::chrono::milliseconds(0);
  c.accept_backlog = 256;
  return c;
}

// ---- MultiplexClient ----

conn::Task<Result<std::shared_ptr<MultiplexClient>>> MultiplexClient::Start(ContextPtr ctx,
                                                                            conn::ConnPtr c) {
  if (!c) co_return Error::New("nil conn");
  Error w = co_await WriteKIPMessage(*c, kKIPStartMux, {});
  if (w) co_return Errorf("write mux start failed: %w", w);
  Error warm = co_await obfs::httpmask::WaitTunnelReady(std::move(ctx), *c);
  if (warm) co_return Errorf("warm mux tunnel failed: %w", warm);
  auto [ended, end] = Context::WithCancel(Context::Background());
  auto carrier = std::make_shared<EndSignallingConn>(std::move(c), std::move(end));
  auto session = mux::Session::Start(mux::Session::Role::kClient, std::move(carrier),
                                     MultiplexSessionConfig());
  co_return std::shared_ptr<MultiplexClient>(
      new MultiplexClient(std::move(session), std::move(ended)));
}

conn::Task<Result<conn::ConnPtr>> MultiplexClient::Dial(context::cancel::ContextPtr ctx,
                                                        std::string target) {
  if (IsClosed()) co_return Error::New("multiplex session is closed");
  if (TrimSpace(target).empty()) co_return Error::New("target address cannot be empty");
  auto payload = EncodeAddress(target);
  if (!payload) co_return Errorf("encode target address failed: %w", payload.error());
  if (ctx) {
    if (Error err = ctx->Err()) co_return err;
  }
  auto stream = co_await session_->Open(*payload);
  if (!stream) co_return stream.error();
  co_return conn::ConnPtr(*stream);
}

void MultiplexClient::Close() {
  if (session_) session_->Close();
}

bool MultiplexClient::IsClosed() const {
  return !session_ || session_->Closed();
}

conn::Task<void> MultiplexClient::WaitClosed(ContextPtr ctx) {
  std::vector<ContextPtr> reasons{ended_, std::move(ctx)};
  co_await context::cancel::WaitAnyEnded(std::move(reasons));
}

// ---- MultiplexServer ----

Result<std::shared_ptr<MultiplexServer>> MultiplexServer::Accept(conn::ConnPtr c) {
  if (!c) return Error::New("nil conn");
  auto session = mux::Session::Start(mux::Session::Role::kServer, c, MultiplexSessionConfig());
  return std::shared_ptr<MultiplexServer>(new MultiplexServer(std::move(session)));
}

conn::Task<Result<std::pair<conn::ConnPtr, std::string>>> MultiplexServer::AcceptTCP() {
  auto stream = co_await session_->Accept();
  if (!stream) co_return stream.error();
  // Bytes after the address are ignored.
  auto target = DecodeAddressBytes((*stream)->OpenPayload());
  if (!target) {
    (*stream)->Close();
    co_return target.error();
  }
  co_return std::make_pair(conn::ConnPtr(*stream), std::move(target->first));
}

void MultiplexServer::Close() {
  session_->Close();
}

// ---- MultiplexDialer ----

Result<std::shared_ptr<MultiplexDialer>> MultiplexDialer::New(BaseDialer base, RetryWait wait) {
  if (!base) return Error::New("nil multiplex base dialer");
  return std::make_shared<MultiplexDialer>(std::move(base), std::move(wait));
}

conn::Task<Result<conn::ConnPtr>> MultiplexDialer::Dial(context::cancel::ContextPtr ctx,
                                                        std::string target) {
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto client = co_await GetOrCreate(ctx);
    if (!client) co_return client.error();
    auto stream = co_await (*client)->Dial(ctx, target);
    if (stream) {
      auto ex = co_await asio::this_coro::executor;
      StartMaintaining(ex);
      co_return stream;
    }
    if (!(*client)->IsClosed()) co_return stream.error();
    Discard(*client);
    last = stream.error();
  }
  co_return Errorf("multiplex open stream failed: %w", last);
}

conn::Task<Result<std::shared_ptr<MultiplexClient>>> MultiplexDialer::GetOrCreate(
    context::cancel::ContextPtr ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return kDialerClosed;
    if (client_ && !client_->IsClosed()) co_return client_;
  }
  // Concurrent callers share one creation.
  std::string key = "session";
  auto create = [this, ctx] { return Create(ctx); };
  auto created = co_await creating_.Do(std::move(key), std::move(create));
  if (created.Err) co_return created.Err;
  co_return created.Val;
}

conn::Task<Result<std::shared_ptr<MultiplexClient>>> MultiplexDialer::Create(
    context::cancel::ContextPtr ctx) {
  auto c = co_await base_(ctx);
  if (!c) co_return c.error();
  auto client = co_await MultiplexClient::Start(ctx, *c);
  if (!client) {
    (*c)->Close();
    co_return client.error();
  }
  std::lock_guard lock(mu_);
  if (closed_) {
    (*client)->Close();
    co_return kDialerClosed;
  }
  client_ = *client;
  co_return *client;
}

void MultiplexDialer::Discard(const std::shared_ptr<MultiplexClient>& dead) {
  std::lock_guard lock(mu_);
  if (client_ == dead) client_.reset();
}

void MultiplexDialer::StartMaintaining(conn::Executor ex) {
  ContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    if (closed_ || maintaining_) return;
    maintaining_ = true;
    std::tie(ctx, stop_maintaining_) = Context::WithCancel(Context::Background());
  }
  asio::co_spawn(ex, Maintain(shared_from_this(), std::move(ctx)), asio::detached);
}

conn::Task<void> MultiplexDialer::Maintain(std::shared_ptr<MultiplexDialer> self, ContextPtr ctx) {
  for (;;) {
    std::chrono::milliseconds retry = kFirstRetry;
    std::shared_ptr<MultiplexClient> client;
    for (;;) {
      auto made = co_await self->GetOrCreate(ctx);
      if (made) {
        client = *made;
        break;
      }
      if (ctx->Err() || Is(made.error(), kDialerClosed)) co_return;
      auto waiting = self->wait_(ctx, retry);
      if (!co_await std::move(waiting)) co_return;
      retry = std::min(retry * 2, kLongestRetry);
    }
    co_await client->WaitClosed(ctx);
    self->Discard(client);
    if (ctx->Err()) co_return;
    auto waiting = self->wait_(ctx, kAfterSessionEnd);
    if (!co_await std::move(waiting)) co_return;
  }
}

void MultiplexDialer::Close() {
  std::shared_ptr<MultiplexClient> client;
  context::cancel::CancelFunc stop_maintaining;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    client = std::move(client_);
    stop_maintaining = std::move(stop_maintaining_);
  }
  if (stop_maintaining) stop_maintaining();
  if (client) client->Close();
}

}  // namespace tarsel::transport::sudoku
