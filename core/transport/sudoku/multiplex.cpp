#include "transport/sudoku/multiplex.h"

#include "common/net/conn/errors.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

using obfs::sudoku::TrimSpace;

namespace {

const Error kDialerClosed = Error::New("use of closed network connection");

}  // namespace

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

conn::Task<Result<std::shared_ptr<MultiplexClient>>> MultiplexClient::Start(conn::ConnPtr c) {
  if (!c) co_return Error::New("nil conn");
  Error w = co_await WriteKIPMessage(*c, kKIPStartMux, {});
  if (w) co_return Errorf("write mux start failed: %w", w);
  auto session = mux::Session::Start(mux::Session::Role::kClient, c, MultiplexSessionConfig());
  co_return std::shared_ptr<MultiplexClient>(new MultiplexClient(std::move(session)));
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

Result<std::shared_ptr<MultiplexDialer>> MultiplexDialer::New(BaseDialer base) {
  if (!base) return Error::New("nil multiplex base dialer");
  return std::make_shared<MultiplexDialer>(std::move(base));
}

conn::Task<Result<conn::ConnPtr>> MultiplexDialer::Dial(context::cancel::ContextPtr ctx,
                                                        std::string target) {
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto client = co_await GetOrCreate(ctx);
    if (!client) co_return client.error();
    auto stream = co_await (*client)->Dial(ctx, target);
    if (stream) co_return stream;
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
  auto client = co_await MultiplexClient::Start(*c);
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

void MultiplexDialer::Close() {
  std::shared_ptr<MultiplexClient> client;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    client = std::move(client_);
  }
  if (client) client->Close();
}

}  // namespace tarsel::transport::sudoku
