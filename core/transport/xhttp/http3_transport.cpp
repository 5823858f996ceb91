#include "transport/xhttp/http3_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <mutex>
#include <optional>

#include "common/net/conn/waiters.h"
#include "transport/layer/lazy_strand.h"
#include "transport/quic/http3/live_session.h"

namespace tarsel::transport::xhttp {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http3 = quic::http3;
using conn::IoResult;
using conn::Task;

quic::ConnectionConfig Http3QuicConfig(int keep_alive_secs) {
  quic::ConnectionConfig config;
  config.idle_timeout = std::chrono::seconds(300);
  if (keep_alive_secs >= 0)
    config.keep_alive = std::chrono::seconds(keep_alive_secs == 0 ? 10 : keep_alive_secs);
  // The server's control and QPACK streams are unidirectional; it opens no request streams.
  config.max_streams_bidi = 0;
  return config;
}

namespace {

std::string LowerName(const std::string& s) {
  std::string out;
  for (char c : s)
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Runs `task` on `ex` and hands its result back on the caller's executor (through an
// optional: co_spawn wants a result it can default-construct).
template <class T>
Task<T> On(conn::Executor ex, Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  auto out = co_await asio::co_spawn(ex, wrapped(std::move(task)), asio::use_awaitable);
  co_return std::move(*out);
}

class H3Exchange final : public Exchange {
 public:
  H3Exchange(std::shared_ptr<http3::LiveSession> live, uint64_t stream)
      : live_(std::move(live)), stream_(stream) {}
  ~H3Exchange() override {
    asio::post(live_->Quic().get_executor(),
               [live = live_, stream = stream_] { live->Forget(stream); });
  }
  Task<IoResult> WriteBody(std::span<const uint8_t> p) override {
    auto write = [](std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                    std::span<const uint8_t> p) -> Task<IoResult> {
      co_return co_await live->Write(stream, p);
    };
    co_return co_await On(Executor(), write(live_, stream_, p));
  }
  Task<Error> CloseBody() override {
    auto end = [](std::shared_ptr<http3::LiveSession> live, uint64_t stream) -> Task<Error> {
      co_return live->End(stream);
    };
    co_return co_await On(Executor(), end(live_, stream_));
  }
  Task<Result<ResponseHead>> Response() override {
    auto head = [](std::shared_ptr<http3::LiveSession> live,
                   uint64_t stream) -> Task<Result<http3::Headers>> {
      co_return co_await live->Head(stream);
    };
    auto headers = co_await On(Executor(), head(live_, stream_));
    if (!headers) co_return headers.error();
    int status = 0;
    for (const auto& [name, value] : *headers)
      if (name == ":status") status = std::atoi(value.c_str());
    if (status == 0) co_return Error::New("http3: response without status");
    co_return ResponseHead{
        status,
        std::to_string(status) + " " +
            std::string(boost::beast::http::obsolete_reason(
                boost::beast::http::int_to_status(static_cast<unsigned>(status)))),
        {}};
  }
  Task<IoResult> ReadBody(std::span<uint8_t> p) override {
    auto read = [](std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                   std::span<uint8_t> p) -> Task<IoResult> {
      co_return co_await live->Read(stream, p);
    };
    co_return co_await On(Executor(), read(live_, stream_, p));
  }
  void Cancel() override {
    asio::post(live_->Quic().get_executor(),
               [live = live_, stream = stream_] { live->Cancel(stream); });
  }
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }

  void SetAddrs(conn::Addr local, conn::Addr remote) {
    local_ = std::move(local);
    remote_ = std::move(remote);
  }

 private:
  conn::Executor Executor() { return live_->Quic().get_executor(); }

  std::shared_ptr<http3::LiveSession> live_;
  uint64_t stream_;
  conn::Addr local_;
  conn::Addr remote_;
};

class H3Transport final : public HttpTransport, public std::enable_shared_from_this<H3Transport> {
 public:
  H3Transport(DialQUICFunc dial, int keep_alive_secs)
      : dial_(std::move(dial)), keep_alive_secs_(keep_alive_secs) {}

  Task<Result<ExchangePtr>> Open(Request req) override {
    auto self = shared_from_this();
    conn::Executor strand = strand_.Get(co_await asio::this_coro::executor);
    co_return co_await On(strand, OpenHere(std::move(req)));
  }

  void Close() override {
    std::shared_ptr<http3::LiveSession> live;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      live = std::move(current_);
    }
    if (!live) return;
    auto closing = [](std::shared_ptr<http3::LiveSession> live) -> Task<void> {
      co_await live->Close();
    };
    asio::co_spawn(live->Quic().get_executor(), closing(live), asio::detached);
  }

 private:
  // On the strand.
  Task<Result<std::shared_ptr<http3::LiveSession>>> Connection() {
    auto self = shared_from_this();
    // One dial at a time: requests that come meanwhile share its connection.
    while (dialing_)
      co_await dialed_.Wait();
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return Error::New("xhttp: transport closed");
      if (current_ && !current_->Ended()) co_return current_;
    }
    if (!dial_) co_return Error::New("xhttp HTTP/3 requires a QUIC dial");
    dialing_ = true;
    auto dialing = dial_(Http3QuicConfig(keep_alive_secs_));
    Result<std::shared_ptr<quic::QuicConn>> quic = co_await std::move(dialing);
    Result<std::shared_ptr<http3::LiveSession>> live = Error::New("xhttp: no QUIC connection");
    if (quic) {
      auto start = [](std::shared_ptr<quic::QuicConn> q)
          -> Task<Result<std::shared_ptr<http3::LiveSession>>> {
        auto live = http3::LiveSession::Start(q, http3::Session::Side::kClient);
        if (!live) co_await q->Close(0x101, "");
        co_return live;
      };
      live = co_await On((*quic)->get_executor(), start(*quic));
    } else {
      live = quic.error();
    }
    dialing_ = false;
    dialed_.Wake();
    if (!live) co_return live.error();
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
      if (!closed) current_ = *live;
    }
    if (closed) {
      auto closing = [](std::shared_ptr<http3::LiveSession> l) -> Task<void> {
        co_await l->Close();
      };
      co_await asio::co_spawn((*live)->Quic().get_executor(), closing(*live), asio::use_awaitable);
      co_return Error::New("xhttp: transport closed");
    }
    co_return *live;
  }

  Task<Result<ExchangePtr>> OpenHere(Request req) {
    auto self = shared_from_this();
    auto live = co_await Connection();
    if (!live) co_return live.error();
    http3::Headers headers = {{":method", req.method},
                              {":scheme", req.scheme},
                              {":authority", req.host},
                              {":path", req.Target()}};
    for (const auto& [name, values] : req.header.Entries()) {
      const std::string lower = LowerName(name);
      if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") continue;
      for (const auto& v : values)
        headers.emplace_back(lower, v);
    }
    const bool fixed = req.content_length >= 0;
    if (fixed) headers.emplace_back("content-length", std::to_string(req.content_length));
    auto submit = [](std::shared_ptr<http3::LiveSession> live, http3::Headers headers,
                     Request req) -> Task<Result<ExchangePtr>> {
      auto stream = live->Request(headers, req.has_body);
      if (!stream) co_return stream.error();
      auto ex = std::make_shared<H3Exchange>(live, *stream);
      ex->SetAddrs(live->Quic().Local(), live->Quic().Remote());
      if (req.has_body && req.content_length >= 0) {
        if (!req.body.empty()) {
          auto r = co_await live->Write(
              *stream, {reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()});
          if (r.err) co_return r.err;
        }
        if (Error err = live->End(*stream)) co_return err;
      }
      co_return ExchangePtr(ex);
    };
    co_return co_await On((*live)->Quic().get_executor(),
                          submit(*live, std::move(headers), std::move(req)));
  }

  DialQUICFunc dial_;
  int keep_alive_secs_;
  std::mutex mu_;
  // The transport's own strand, made on the first request's executor: dialling and the QUIC
  // connection (whose packet connection is made there) run on it.
  layer::LazyStrand strand_;
  std::shared_ptr<http3::LiveSession> current_;
  bool closed_ = false;
  // On the strand.
  bool dialing_ = false;
  conn::Waiters dialed_;
};

}  // namespace

HttpTransportPtr NewHttp3Transport(DialQUICFunc dial, int keep_alive_secs) {
  return std::make_shared<H3Transport>(std::move(dial), keep_alive_secs);
}

}  // namespace tarsel::transport::xhttp
