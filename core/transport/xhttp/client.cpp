#include "transport/xhttp/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/net/conn/errors.h"
#include "common/net/conn/waiters.h"
#include "transport/xhttp/reuse.h"

namespace tarsel::transport::xhttp {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::IoResult;
using conn::Task;

struct Client::State {
  Config config;
  std::string mode;
  Range max_each_post;
  Range post_interval;
  std::function<std::string()> session_id;
  TransportMaker make;
  TransportMaker make_download;
  ClientTimings timings;

  std::shared_ptr<ReuseManager> manager;
  std::shared_ptr<ReuseManager> download_manager;

  std::mutex mutex;
  std::vector<std::weak_ptr<conn::Conn>> tunnels;
  bool closed = false;

  const Config& DownloadConfig() const {
    return config.DownloadConfig ? *config.DownloadConfig : config;
  }
};

namespace {

Request NewRequest(const Config& cfg, std::string method) {
  Request req;
  req.method = std::move(method);
  req.host = cfg.Host;
  req.path = cfg.NormalizedPath();
  return req;
}

Task<void> Drain(ExchangePtr ex) {
  std::vector<uint8_t> block(16384);
  for (;;) {
    auto r = co_await ex->ReadBody(block);
    if (r.err) co_return;
  }
}

// The upload of one packet-up tunnel: writes gathered for one interval travel as one post,
// posts one at a time and in sequence order.
class PacketUpWriter : public std::enable_shared_from_this<PacketUpWriter> {
 public:
  PacketUpWriter(conn::Executor ex, const Config& cfg, int64_t max_each, Range interval,
                 std::string session, HttpTransportPtr transport)
      : ex_(std::move(ex)),
        cfg_(cfg),
        max_each_(max_each),
        interval_(interval),
        session_(std::move(session)),
        transport_(std::move(transport)) {}

  Task<IoResult> Write(std::span<const uint8_t> p) {
    if (flush_err_) co_return IoResult{0, flush_err_};
    if (closed_) co_return IoResult{0, conn::kClosedPipe};
    size_t at = 0;
    while (at < p.size()) {
      if (!timer_armed_) {
        timer_armed_ = true;
        auto self = shared_from_this();
        asio::co_spawn(ex_, self->FlushLater(), asio::detached);
      }
      size_t room =
          static_cast<size_t>(max_each_) - std::min(buf_.size(), static_cast<size_t>(max_each_));
      size_t n = std::min(room, p.size() - at);
      buf_.append(reinterpret_cast<const char*>(p.data() + at), n);
      at += n;
      if (static_cast<int64_t>(buf_.size()) >= max_each_) {
        co_await flushed_.Wait();
        if (flush_err_) co_return IoResult{0, flush_err_};
        if (closed_) co_return IoResult{at, conn::kClosedPipe};
      }
    }
    co_return IoResult{p.size(), {}};
  }

  // Sends what is left, waiting at most `wait` for it; then aborts the request in flight.
  Task<void> Close(conn::Clock::duration wait) {
    if (closed_) co_return;
    closed_ = true;
    auto self = shared_from_this();
    auto done = std::make_shared<bool>(false);
    auto timer = std::make_shared<asio::steady_timer>(ex_, wait);
    asio::co_spawn(
        ex_,
        [self, done, timer]() -> Task<void> {
          co_await self->Flush();
          *done = true;
          timer->cancel();
        },
        asio::detached);
    boost::system::error_code ignored;
    if (!*done) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (current_) current_->Cancel();
    transport_->Close();
    flushed_.Wake();
  }

 private:
  Task<void> FlushLater() {
    asio::steady_timer timer(ex_, std::chrono::milliseconds(interval_.Rand()));
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await Flush();
  }

  Task<void> Flush() {
    timer_armed_ = false;
    co_await send_mutex_.Lock();
    if (flush_err_ || buf_.empty()) {
      send_mutex_.Unlock();
      flushed_.Wake();
      co_return;
    }
    std::string data = std::move(buf_);
    buf_.clear();
    flushed_.Wake();
    Error err = co_await Send(std::move(data));
    if (err && !flush_err_) flush_err_ = err;
    send_mutex_.Unlock();
    flushed_.Wake();
  }

  Task<Error> Send(std::string data) {
    Request req = NewRequest(cfg_, cfg_.GetNormalizedUplinkHTTPMethod());
    std::string seq = std::to_string(seq_++);
    if (Error err = cfg_.FillPacketRequest(req, session_, seq, data)) co_return err;
    auto ex = co_await transport_->Open(std::move(req));
    if (!ex) co_return ex.error();
    current_ = *ex;
    auto head = co_await (*ex)->Response();
    if (!head) co_return head.error();
    co_await Drain(*ex);
    current_ = nullptr;
    if (head->status != 200) co_return Errorf("xhttp packet-up bad status: %s", head->status_text);
    co_return Error{};
  }

  conn::Executor ex_;
  const Config cfg_;
  const int64_t max_each_;
  const Range interval_;
  const std::string session_;
  HttpTransportPtr transport_;
  conn::AsyncMutex send_mutex_;
  conn::Waiters flushed_;
  uint64_t seq_ = 0;
  std::string buf_;
  bool timer_armed_ = false;
  bool closed_ = false;
  Error flush_err_;
  ExchangePtr current_;
};

// One tunnel on the client side.
class ClientConn final : public conn::Conn, public std::enable_shared_from_this<ClientConn> {
 public:
  ClientConn(conn::Executor ex, std::shared_ptr<Client::State> state)
      : ex_(std::move(ex)), state_(std::move(state)) {}
  ~ClientConn() override { Close(); }

  conn::Executor get_executor() override { return ex_; }

  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (closed_) co_return IoResult{0, conn::kClosed};
    if (!head_checked_) {
      head_checked_ = true;
      auto head = co_await download_->Response();
      if (!head) {
        read_err_ = head.error();
      } else if (exact_200_ ? head->status != 200 : (head->status < 200 || head->status > 299)) {
        read_err_ = Errorf(status_error_, head->status_text);
        download_->Cancel();
      }
    }
    if (read_err_) co_return IoResult{0, read_err_};
    auto r = co_await download_->ReadBody(p);
    co_return r;
  }

  Task<IoResult> Write(std::span<const uint8_t> p) override {
    if (closed_) co_return IoResult{0, conn::kClosedPipe};
    if (packet_) {
      auto r = co_await packet_->Write(p);
      co_return r;
    }
    if (upload_err_ || !upload_) co_return IoResult{0, conn::kClosedPipe};
    auto r = co_await upload_->WriteBody(p);
    if (r.err) r.err = conn::kClosedPipe;
    co_return r;
  }

  Error CloseWrite() override {
    if (upload_ && !packet_) asio::co_spawn(ex_, CloseUpload(upload_), asio::detached);
    return {};
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    if (timer_) timer_->cancel();
    if (packet_) {
      asio::co_spawn(ex_, packet_->Close(state_->timings.close_wait), asio::detached);
    }
    if (upload_) upload_->Cancel();
    if (download_) download_->Cancel();
    if (download_transport_ && download_transport_ != main_transport_) download_transport_->Close();
    if (main_transport_ && !packet_) main_transport_->Close();
    return {};
  }

  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  // A deadline closes the tunnel when it comes.
  Error SetDeadline(conn::Deadline t) override {
    if (t == conn::kNoDeadline) {
      if (timer_) timer_->cancel();
      return {};
    }
    if (!timer_) timer_ = std::make_shared<asio::steady_timer>(ex_);
    timer_->expires_at(t);
    std::weak_ptr<ClientConn> weak = weak_from_this();
    timer_->async_wait([weak](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Close();
    });
    return {};
  }
  Error SetReadDeadline(conn::Deadline t) override { return SetDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return SetDeadline(t); }

  // The stream-up upload: its answer is read (and dropped) here; a bad one ends the writes.
  Task<void> WatchUpload(ExchangePtr upload) {
    auto head = co_await upload->Response();
    if (!head) {
      upload_err_ = head.error();
      co_return;
    }
    if (head->status < 200 || head->status > 299) {
      upload_err_ = Errorf("xhttp stream-up upload bad status: %s", head->status_text);
      upload->Cancel();
      co_return;
    }
    co_await Drain(upload);
  }

  static Task<void> CloseUpload(ExchangePtr upload) { co_await upload->CloseBody(); }

  conn::Executor ex_;
  std::shared_ptr<Client::State> state_;
  HttpTransportPtr main_transport_;
  HttpTransportPtr download_transport_;
  ExchangePtr upload_;
  ExchangePtr download_;
  std::shared_ptr<PacketUpWriter> packet_;
  const char* status_error_ = "";
  bool exact_200_ = true;
  bool head_checked_ = false;
  Error read_err_;
  Error upload_err_;
  bool closed_ = false;
  std::shared_ptr<asio::steady_timer> timer_;
  conn::Addr local_;
  conn::Addr remote_;
};

}  // namespace

Result<std::shared_ptr<Client>> Client::New(const Config& config, TransportMaker make,
                                            TransportMaker make_download, bool reality,
                                            ClientTimings timings) {
  auto state = std::make_shared<State>();
  state->config = config;
  state->mode = config.EffectiveMode(reality);
  if (state->mode != "packet-up" && state->mode != "stream-up" && state->mode != "stream-one") {
    return Errorf("xhttp mode %s is not implemented yet", state->mode);
  }
  auto post = config.GetNormalizedScMaxEachPostBytes();
  if (!post) return post.error();
  auto interval = config.GetNormalizedScMinPostsIntervalMs();
  if (!interval) return interval.error();
  auto gen = config.GetGenerateSessionID();
  if (!gen) return gen.error();
  if (config.ReuseConfig) {
    auto manager = ReuseManager::New(config.ReuseConfig, make);
    if (!manager) return manager.error();
    state->manager = *manager;
    make = [m = *manager] { return m->GetTransport(); };
    if (config.DownloadConfig && config.DownloadConfig->ReuseConfig) {
      if (!make_download) {
        return Error::New("xhttp: download manager requires download transport maker");
      }
      auto download = ReuseManager::New(config.DownloadConfig->ReuseConfig, make_download);
      if (!download) return download.error();
      state->download_manager = *download;
      make_download = [m = *download] { return m->GetTransport(); };
    }
  }
  state->max_each_post = *post;
  state->post_interval = *interval;
  state->session_id = *gen;
  state->make = std::move(make);
  state->make_download = std::move(make_download);
  state->timings = timings;
  std::shared_ptr<Client> client(new Client());
  client->mode_ = state->mode;
  client->state_ = std::move(state);
  return client;
}

Task<Result<conn::ConnPtr>> Client::Dial() {
  auto st = state_;
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->closed) co_return Error::New("xhttp: client closed");
  }
  auto c = std::make_shared<ClientConn>(ex, st);
  c->main_transport_ = st->make();
  c->download_transport_ = st->make_download ? st->make_download() : c->main_transport_;
  const Config& cfg = st->config;
  const Config& dl = st->DownloadConfig();

  auto open_download = [&](const std::string& session) -> Task<Error> {
    Request req = NewRequest(dl, "GET");
    if (Error err = dl.FillDownloadRequest(req, session)) co_return err;
    auto opened = co_await c->download_transport_->Open(std::move(req));
    if (!opened) co_return opened.error();
    c->download_ = *opened;
    c->local_ = c->download_->LocalAddr();
    c->remote_ = c->download_->RemoteAddr();
    co_return Error{};
  };

  Error err;
  if (st->mode == "stream-one") {
    Request req = NewRequest(cfg, cfg.GetNormalizedUplinkHTTPMethod());
    req.has_body = true;
    err = cfg.FillStreamRequest(req, "");
    if (!err) {
      auto opened = co_await c->main_transport_->Open(std::move(req));
      if (opened) {
        c->upload_ = c->download_ = *opened;
        c->local_ = c->download_->LocalAddr();
        c->remote_ = c->download_->RemoteAddr();
      } else {
        err = opened.error();
      }
    }
    c->exact_200_ = false;
    c->status_error_ = "xhttp stream-one bad status: %s";
  } else if (st->mode == "stream-up") {
    std::string session = st->session_id();
    err = co_await open_download(session);
    if (!err) {
      Request req = NewRequest(cfg, cfg.GetNormalizedUplinkHTTPMethod());
      req.has_body = true;
      err = cfg.FillStreamRequest(req, session);
      if (!err) {
        auto opened = co_await c->main_transport_->Open(std::move(req));
        if (opened) {
          c->upload_ = *opened;
          asio::co_spawn(ex, c->WatchUpload(c->upload_), asio::detached);
        } else {
          c->upload_err_ = opened.error();
        }
      }
    }
    c->status_error_ = "xhttp stream-up download bad status: %s";
  } else {
    std::string session = st->session_id();
    c->packet_ = std::make_shared<PacketUpWriter>(ex, cfg, st->max_each_post.Rand(),
                                                  st->post_interval, session, c->main_transport_);
    err = co_await open_download(session);
    c->status_error_ = "xhttp packet-up download bad status: %s";
  }
  if (err) {
    c->Close();
    if (c->packet_) c->main_transport_->Close();
    co_return err;
  }
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    std::erase_if(st->tunnels, [](const auto& w) { return w.expired(); });
    st->tunnels.push_back(c);
  }
  co_return conn::ConnPtr(c);
}

Error Client::Close() {
  std::vector<std::weak_ptr<conn::Conn>> tunnels;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    tunnels.swap(state_->tunnels);
  }
  for (auto& weak : tunnels) {
    if (auto c = weak.lock()) asio::post(c->get_executor(), [c] { c->Close(); });
  }
  if (state_->manager) state_->manager->Close();
  if (state_->download_manager) state_->download_manager->Close();
  return {};
}

}  // namespace tarsel::transport::xhttp
