#include "transport/mekya/round_tripper.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "common/net/conn/errors.h"
#include "component/http/message_io.h"

namespace tarsel::transport::mekya {

namespace asio = boost::asio;
namespace http2 = component::http2;
using conn::IoResult;
using conn::Task;

const Error kTryAgain = Error::New("mekya: incorrect ALPN negotiated, try again");
const Error kIncorrectALPN = Error::New("mekya: incorrect ALPN negotiated");

namespace {

// Idle HTTP/1.1 connections kept for later requests; more are closed when their response ends.
constexpr size_t kMaxIdleH1 = 16;

class H2Response final : public PostResponse {
 public:
  H2Response(http2::StreamPtr stream, int status) : stream_(std::move(stream)), status_(status) {}
  ~H2Response() override { stream_->Close(); }
  int Status() const override { return status_; }
  Task<IoResult> Read(std::span<uint8_t> p) override {
    IoResult r = co_await stream_->Read(p);
    co_return r;
  }
  void Cancel() override { stream_->Reset(); }

 private:
  http2::StreamPtr stream_;
  int status_;
};

Task<Result<conn::ConnPtr>> DialH2Side(std::weak_ptr<RoundTripper> weak) {
  auto self = weak.lock();
  if (!self) co_return conn::kClosed;
  Task<Result<conn::ConnPtr>> dialing = self->DialFor(cancel::Context::Background(), true);
  co_return co_await std::move(dialing);
}

Task<void> ExpireParked(std::weak_ptr<RoundTripper> weak, std::shared_ptr<asio::steady_timer> timer,
                        std::function<void(RoundTripper&)> expire) {
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // claimed, replaced or closed first
  if (auto self = weak.lock()) expire(*self);
}

}  // namespace

// A response on an HTTP/1.1 connection; the connection goes back to the idle ones once its
// body ended cleanly and both sides keep it alive, else it is closed.
class H1Response final : public PostResponse {
 public:
  H1Response(std::weak_ptr<RoundTripper> owner, conn::ConnPtr c)
      : owner_(std::move(owner)), conn_(c), in_(std::move(c)) {
    parser_.header_limit(64 * 1024);
    parser_.body_limit(boost::none);
  }
  ~H1Response() override {
    if (conn_) conn_->Close();
  }
  Task<Error> ReadHead() {
    if (Error err = co_await in_.ReadHeader(parser_)) {
      if (in_.ParseError()) co_return Errorf("http: %s", in_.ParseError().message());
      co_return err;
    }
    body_.emplace(in_, parser_);
    co_return Error{};
  }
  int Status() const override { return static_cast<int>(parser_.get().result_int()); }
  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (!conn_) co_return IoResult{0, conn::kEOF};
    IoResult r = co_await body_->Read(p);
    if (r.err) {
      if (Is(r.err, conn::kEOF) && parser_.is_done() && parser_.keep_alive() &&
          in_.Pending().empty()) {
        if (auto owner = owner_.lock()) {
          owner->ReturnIdle(std::move(conn_));
          co_return r;
        }
      }
      conn_->Close();
      conn_.reset();
    }
    co_return r;
  }
  void Cancel() override {
    if (conn_) conn_->Close();
  }

 private:
  std::weak_ptr<RoundTripper> owner_;
  conn::ConnPtr conn_;
  component::http::MessageReader in_;
  component::http::ResponseParser parser_;
  std::optional<component::http::BodyReader<false>> body_;
};

std::string RoundTripAddr(const component::http::Url& url) {
  return url.Address();
}

Result<std::shared_ptr<RoundTripper>> RoundTripper::New(conn::Executor ex, DialFunc dial,
                                                        const std::string& url,
                                                        int64_t h2_pool_size,
                                                        std::chrono::milliseconds parked_lifetime) {
  Result<component::http::Url> parsed = component::http::ParseUrl(url);
  if (!parsed) return parsed.error();
  if (parsed->scheme != "https") return Errorf("mekya: unsupported url scheme %q", parsed->scheme);
  return std::make_shared<RoundTripper>(std::move(ex), std::move(dial), std::move(*parsed),
                                        h2_pool_size, parked_lifetime);
}

RoundTripper::RoundTripper(conn::Executor ex, DialFunc dial, component::http::Url url,
                           int64_t h2_pool_size, std::chrono::milliseconds parked_lifetime)
    : ex_(std::move(ex)),
      dial_(std::move(dial)),
      url_(std::move(url)),
      addr_(RoundTripAddr(url_)),
      parked_lifetime_(parked_lifetime) {
  const int64_t n = h2_pool_size < 2 ? 1 : h2_pool_size;
  for (int64_t i = 0; i < n; ++i) {
    http2::TransportOptions options;
    // Not a coroutine itself: the transport keeps the function, the task keeps a weak owner.
    options.dial = [this] { return DialH2Side(weak_from_this()); };
    h2_.push_back(std::make_unique<http2::Transport>(std::move(options)));
  }
}

RoundTripper::~RoundTripper() {
  for (auto& [key, parked] : pending_)
    parked.conn->Close();
  for (auto& c : idle_h1_)
    c->Close();
}

bool RoundTripper::RemembersH1() const {
  auto it = connect_with_h1_.find(addr_);
  return it != connect_with_h1_.end() && it->second;
}

Task<Result<conn::ConnPtr>> RoundTripper::DialFor(cancel::ContextPtr ctx, bool h2_side) {
  co_await mu_.Lock();
  Result<conn::ConnPtr> c = co_await DialLocked(std::move(ctx), h2_side);
  mu_.Unlock();
  co_return c;
}

Task<Result<conn::ConnPtr>> RoundTripper::DialLocked(cancel::ContextPtr ctx, bool h2_side) {
  if (closed_) co_return conn::kClosed;
  if (RemembersH1() == h2_side) co_return kTryAgain;
  if (auto it = pending_.find({addr_, h2_side}); it != pending_.end()) {
    conn::ConnPtr c = std::move(it->second.conn);
    it->second.timer->cancel();
    pending_.erase(it);
    co_return c;
  }
  Result<DialedConn> dialed = co_await dial_(std::move(ctx));
  if (!dialed) co_return dialed.error();
  if (closed_) {
    dialed->conn->Close();
    co_return conn::kClosed;
  }
  const bool is_h2 = dialed->alpn == "h2";
  if (dialed->tls && is_h2 != h2_side) {
    // Not wasted: the other side takes it from here instead of dialling again.
    Park({addr_, is_h2}, std::move(dialed->conn));
    connect_with_h1_[addr_] = !is_h2;
    co_return kTryAgain;
  }
  co_return std::move(dialed->conn);
}

void RoundTripper::Park(const ParkedKey& key, conn::ConnPtr c) {
  if (closed_) {
    c->Close();
    return;
  }
  if (auto it = pending_.find(key); it != pending_.end()) {
    it->second.timer->cancel();
    it->second.conn->Close();
    pending_.erase(it);
  }
  auto timer = std::make_shared<asio::steady_timer>(ex_, parked_lifetime_);
  pending_[key] = Parked{std::move(c), timer};
  asio::co_spawn(ex_,
                 ExpireParked(weak_from_this(), timer,
                              [key, timer](RoundTripper& self) {
                                auto it = self.pending_.find(key);
                                if (it == self.pending_.end() || it->second.timer != timer) return;
                                it->second.conn->Close();
                                self.pending_.erase(it);
                              }),
                 asio::detached);
}

http2::Transport& RoundTripper::NextH2() {
  http2::Transport& t = *h2_[next_h2_];
  next_h2_ = (next_h2_ + 1) % h2_.size();
  return t;
}

void RoundTripper::ReturnIdle(conn::ConnPtr c) {
  if (closed_ || idle_h1_.size() >= kMaxIdleH1) {
    c->Close();
    return;
  }
  idle_h1_.push_back(std::move(c));
}

Task<Result<PostResponsePtr>> RoundTripper::RoundTrip(cancel::ContextPtr ctx, PostRequest request) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Task<Result<PostResponsePtr>> sending =
        RemembersH1() ? RoundTripH1(ctx, request) : RoundTripH2(request);
    Result<PostResponsePtr> r = co_await std::move(sending);
    if (r || !Is(r.error(), kTryAgain)) co_return r;
  }
  co_return kIncorrectALPN;
}

Task<Result<PostResponsePtr>> RoundTripper::RoundTripH2(PostRequest& request) {
  http2::ClientRequest head;
  head.method = "POST";
  head.scheme = "https";
  head.authority = url_.HostField();
  head.path = url_.target;
  head.fields.emplace_back("x-session-id", request.session_id);
  head.fields.emplace_back("content-length", std::to_string(request.body.size()));
  head.has_body = !request.body.empty();
  http2::ConnectionObtained obtained;
  if (request.obtained) obtained = request.obtained;
  Task<Result<http2::StreamPtr>> opening = NextH2().Open(std::move(head), std::move(obtained));
  Result<http2::StreamPtr> stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  if (!request.body.empty()) {
    IoResult w = co_await (*stream)->Write(request.body);
    if (w.err) {
      (*stream)->Reset();
      co_return w.err;
    }
    if (Error err = co_await (*stream)->CloseWrite()) {
      (*stream)->Reset();
      co_return err;
    }
  }
  Result<http2::ResponseHead> response = co_await (*stream)->Response();
  if (!response) {
    (*stream)->Reset();
    co_return response.error();
  }
  co_return PostResponsePtr(std::make_unique<H2Response>(*stream, response->status));
}

Task<Result<PostResponsePtr>> RoundTripper::RoundTripH1(cancel::ContextPtr ctx,
                                                        PostRequest& request) {
  conn::ConnPtr c;
  if (!idle_h1_.empty()) {
    c = std::move(idle_h1_.back());
    idle_h1_.pop_back();
  } else {
    Result<conn::ConnPtr> dialed = co_await DialFor(std::move(ctx), false);
    if (!dialed) co_return dialed.error();
    c = *dialed;
  }
  if (request.obtained) request.obtained(c->LocalAddr(), c->RemoteAddr());
  std::string head = "POST " + url_.target + " HTTP/1.1\r\nHost: " + url_.HostField() +
                     "\r\nX-Session-ID: " + request.session_id +
                     "\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n\r\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), request.body.begin(), request.body.end());
  IoResult w = co_await c->Write(out);
  if (w.err) {
    c->Close();
    co_return w.err;
  }
  auto response = std::make_unique<H1Response>(weak_from_this(), c);
  if (Error err = co_await response->ReadHead()) co_return err;
  co_return PostResponsePtr(std::move(response));
}

void RoundTripper::Close() {
  closed_ = true;
  for (auto& [key, parked] : pending_) {
    parked.timer->cancel();
    parked.conn->Close();
  }
  pending_.clear();
  for (auto& c : idle_h1_)
    c->Close();
  idle_h1_.clear();
  for (auto& t : h2_)
    t->CloseAll();
}

}  // namespace tarsel::transport::mekya
