#include "transport/mux/h2mux.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/net/conn/waiters.h"
#include "component/http2/session.h"

namespace tarsel::transport::mux {

namespace asio = boost::asio;
namespace http2 = component::http2;
using conn::IoResult;
using conn::Task;

namespace {

// Both ends keep an idle carrier alive and notice one whose peer went silent, as the framed
// protocols do.
http2::Settings CarrierSettings() {
  http2::Settings s;
  s.ping_interval = std::chrono::seconds(10);
  s.ping_timeout = std::chrono::seconds(30);
  return s;
}

Task<void> EndBody(http2::StreamPtr stream) {
  co_await stream->CloseWrite();
}

// One CONNECT stream as an engine connection. A client checks the server's answer before the
// first read, so its first write does not wait a round trip for it.
class TunnelConn final : public conn::Conn {
 public:
  TunnelConn(http2::StreamPtr stream, conn::Executor ex, bool check_answer,
             std::function<void()> on_close)
      : stream_(std::move(stream)),
        ex_(std::move(ex)),
        check_answer_(check_answer),
        on_close_(std::move(on_close)),
        local_(stream_->Connection().LocalAddr()),
        remote_(stream_->Connection().RemoteAddr()) {}
  ~TunnelConn() override { Close(); }

  conn::Executor get_executor() override { return ex_; }
  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (check_answer_) {
      check_answer_ = false;
      auto head = co_await stream_->Response();
      if (!head)
        answer_err_ = head.error();
      else if (head->status != 200)
        answer_err_ = Errorf("h2mux: unexpected status: %d", head->status);
    }
    if (answer_err_) co_return IoResult{0, answer_err_};
    IoResult r = co_await stream_->Read(p);
    co_return r;
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    IoResult r = co_await stream_->Write(p);
    co_return r;
  }
  Error CloseWrite() override {
    asio::co_spawn(stream_->Connection().get_executor(), EndBody(stream_), asio::detached);
    return {};
  }
  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    stream_->Close();
    if (on_close_) on_close_();
    return {};
  }
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override {
    stream_->SetReadDeadline(t);
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    stream_->SetWriteDeadline(t);
    return {};
  }

 private:
  http2::StreamPtr stream_;
  conn::Executor ex_;
  bool check_answer_;
  Error answer_err_;
  std::function<void()> on_close_;
  conn::Addr local_;
  conn::Addr remote_;
  bool closed_ = false;
};

class H2muxCarrier final : public Carrier {
 public:
  explicit H2muxCarrier(std::shared_ptr<http2::Session> session) : session_(std::move(session)) {}

  Task<Result<conn::ConnPtr>> Open() override {
    const conn::Executor user = co_await asio::this_coro::executor;
    http2::ClientRequest request;
    request.method = "CONNECT";
    request.authority = "localhost";
    request.has_body = true;
    auto stream = co_await session_->Open(request);
    if (!stream) co_return stream.error();
    co_return conn::ConnPtr(std::make_shared<TunnelConn>(*stream, user, true, nullptr));
  }
  bool CanOpen() const override { return session_->CanTakeNewRequest(); }
  int NumStreams() const override { return session_->ActiveStreams(); }
  void Close() override { session_->Close(); }

 private:
  std::shared_ptr<http2::Session> session_;
};

using ServeFn = std::function<Task<void>(conn::ConnPtr)>;

// Whether a server tunnel was closed; touched on the session's executor only.
struct ClosedSignal {
  bool closed = false;
  conn::Waiters wake;
};

Task<void> ServeTunnel(std::shared_ptr<const ServeFn> serve, http2::ServerRequest& request,
                       http2::ResponseWriter& response) {
  if (request.method != "CONNECT" || !request.stream) {
    co_await response.WriteHeader(400);
    co_return;
  }
  Error err = co_await response.WriteHeader(200);
  if (err) co_return;
  const conn::Executor ex = co_await asio::this_coro::executor;
  auto signal = std::make_shared<ClosedSignal>();
  auto tunnel = std::make_shared<TunnelConn>(request.stream, ex, false, [signal, ex] {
    asio::post(ex, [signal] {
      signal->closed = true;
      signal->wake.Wake();
    });
  });
  co_await (*serve)(std::move(tunnel));
  // The response ends when this handler returns: it waits for the stream's owner to let go.
  while (!signal->closed)
    co_await signal->wake.Wait();
}

}  // namespace

Result<std::shared_ptr<Carrier>> StartH2muxClient(conn::ConnPtr carrier) {
  auto session = http2::Session::Client(std::move(carrier), CarrierSettings());
  if (!session) return session.error();
  return std::shared_ptr<Carrier>(std::make_shared<H2muxCarrier>(*session));
}

Task<Error> ServeH2mux(conn::ConnPtr carrier, ServeFn serve) {
  auto shared = std::make_shared<const ServeFn>(std::move(serve));
  auto session = http2::Session::Server(
      carrier,
      [shared](http2::ServerRequest& request, http2::ResponseWriter& response) {
        return ServeTunnel(shared, request, response);
      },
      CarrierSettings());
  if (!session) {
    carrier->Close();
    co_return session.error();
  }
  co_await (*session)->Serve();
  co_return Error{};
}

}  // namespace tarsel::transport::mux
