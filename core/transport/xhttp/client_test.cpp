// The client's request flow against a scripted transport: batching of packet-up uploads,
// status errors, and how Close treats a hanging upload.
#include "transport/xhttp/client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::xhttp {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::IoResult;
using conn::Task;

struct Script {
  int download_status = 200;
  int upload_status = 200;
  bool upload_hangs = false;
  std::vector<Request> requests;
  int cancelled = 0;
  int closed = 0;
};

class ScriptedExchange final : public Exchange {
 public:
  ScriptedExchange(Script* s, int status, bool hang, bool endless)
      : script_(s), status_(status), hang_(hang), endless_(endless) {}
  Task<IoResult> WriteBody(std::span<const uint8_t> p) override {
    co_return IoResult{p.size(), {}};
  }
  Task<Error> CloseBody() override { co_return Error{}; }
  Task<Result<ResponseHead>> Response() override {
    if (hang_) co_await Park();
    if (cancelled_) co_return Error::New("cancelled");
    co_return ResponseHead{status_,
                           status_ == 200   ? "200 OK"
                           : status_ == 403 ? "403 Forbidden"
                                            : "404 Not Found",
                           {}};
  }
  Task<IoResult> ReadBody(std::span<uint8_t>) override {
    if (endless_) co_await Park();
    co_return IoResult{0, conn::kEOF};
  }
  void Cancel() override {
    if (cancelled_) return;
    cancelled_ = true;
    ++script_->cancelled;
    if (timer_) timer_->cancel();
  }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }

 private:
  Task<void> Park() {
    auto ex = co_await asio::this_coro::executor;
    timer_ = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    while (!cancelled_) {
      boost::system::error_code ec;
      co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  Script* script_;
  int status_;
  bool hang_;
  bool endless_;
  bool cancelled_ = false;
  std::shared_ptr<asio::steady_timer> timer_;
};

class ScriptedTransport final : public HttpTransport {
 public:
  explicit ScriptedTransport(Script* s) : script_(s) {}
  Task<Result<ExchangePtr>> Open(Request req) override {
    bool download = req.method == "GET";
    script_->requests.push_back(req);
    co_return ExchangePtr(std::make_shared<ScriptedExchange>(
        script_, download ? script_->download_status : script_->upload_status,
        !download && script_->upload_hangs, download));
  }
  void Close() override { ++script_->closed; }

 private:
  Script* script_;
};

class XhttpClient : public ::testing::Test {
 protected:
  std::shared_ptr<Client> Make(Config cfg, ClientTimings timings = {}) {
    auto c = Client::New(
        cfg, [this] { return std::make_shared<ScriptedTransport>(&script_); }, {}, false, timings);
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
  conn::ConnPtr Dial(Client& client) {
    conn::ConnPtr out;
    asio::co_spawn(
        ioc_,
        [&]() -> Task<void> {
          auto c = co_await client.Dial();
          EXPECT_TRUE(c) << c.error().text();
          if (c) out = *c;
        },
        asio::detached);
    ioc_.run_for(std::chrono::milliseconds(5));
    return out;
  }
  void Write(conn::ConnPtr c, size_t n, Error* err = nullptr) {
    asio::co_spawn(
        ioc_,
        [c, n, err]() -> Task<void> {
          std::vector<uint8_t> data(n, 'x');
          auto r = co_await c->Write(data);
          if (err) *err = r.err;
        },
        asio::detached);
  }
  std::vector<Request> Posts() {
    std::vector<Request> out;
    for (const auto& r : script_.requests) {
      if (r.method != "GET") out.push_back(r);
    }
    return out;
  }
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  Script script_;
};

TEST_F(XhttpClient, ModesChosenAndRefused) {
  Config cfg;
  struct Case {
    std::string mode;
    bool reality, download;
    std::string want;
  };
  const Case cases[] = {
      {"", false, false, "packet-up"},
      {"auto", true, false, "stream-one"},
      {"auto", true, true, "stream-up"},
      {"stream-up", false, false, "stream-up"},
  };
  for (const auto& c : cases) {
    cfg.Mode = c.mode;
    cfg.DownloadConfig = c.download ? std::make_shared<Config>() : nullptr;
    auto client = Client::New(
        cfg, [] { return HttpTransportPtr(); }, {}, c.reality);
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->Mode(), c.want) << c.mode;
  }
  cfg.Mode = "stream-down";
  EXPECT_EQ(Client::New(cfg, {}, {}, false).error().text(),
            "xhttp mode stream-down is not implemented yet");
}

TEST_F(XhttpClient, PacketUpBatchesWritesIntoNumberedPosts) {
  auto client = Make(Config{});
  auto c = Dial(*client);
  ASSERT_TRUE(c);
  for (int i = 0; i < 3; ++i)
    Write(c, 100);
  ioc_.run_for(std::chrono::milliseconds(80));
  Write(c, 50);
  ioc_.run_for(std::chrono::milliseconds(80));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body.size(), 300u);
  EXPECT_EQ(posts[0].path.substr(posts[0].path.rfind('/')), "/0");
  EXPECT_EQ(posts[1].body.size(), 50u);
  EXPECT_EQ(posts[1].path.substr(posts[1].path.rfind('/')), "/1");

  Write(c, 2500000);
  // Three posts of up to a megabyte: a loaded machine takes a while to send them.
  for (int i = 0; i < 100 && Posts().size() < 5; ++i)
    ioc_.run_for(std::chrono::milliseconds(100));
  posts = Posts();
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[2].body.size(), 1000000u);
  EXPECT_EQ(posts[3].body.size(), 1000000u);
  EXPECT_EQ(posts[4].body.size(), 500000u);
  c->Close();
  client->Close();
  ioc_.run_for(std::chrono::milliseconds(20));
}

TEST_F(XhttpClient, StatusErrors) {
  script_.upload_status = 404;
  script_.download_status = 403;
  auto client = Make(Config{});
  auto c = Dial(*client);
  ASSERT_TRUE(c);
  Write(c, 10);
  ioc_.run_for(std::chrono::milliseconds(80));
  Error later;
  Write(c, 10, &later);
  ioc_.run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(later.text(), "xhttp packet-up bad status: 404 Not Found");
  Error read_err;
  asio::co_spawn(
      ioc_,
      [&]() -> Task<void> {
        uint8_t b[4];
        auto r = co_await c->Read(b);
        read_err = r.err;
      },
      asio::detached);
  ioc_.run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_err.text(), "xhttp packet-up download bad status: 403 Forbidden");
  c->Close();
  ioc_.run_for(std::chrono::milliseconds(20));
}

TEST_F(XhttpClient, CloseWaitsForAHangingUploadThenAbortsIt) {
  script_.upload_hangs = true;
  ClientTimings timings;
  timings.close_wait = std::chrono::milliseconds(150);
  auto client = Make(Config{}, timings);
  auto c = Dial(*client);
  ASSERT_TRUE(c);
  Write(c, 10);
  ioc_.run_for(std::chrono::milliseconds(60));
  ASSERT_EQ(Posts().size(), 1u);
  Write(c, 10);
  c->Close();
  ioc_.run_for(std::chrono::milliseconds(60));
  // The download is cancelled at once; the hanging post only when the wait is over.
  EXPECT_EQ(script_.cancelled, 1);
  ioc_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(script_.cancelled, 2);
  EXPECT_GE(script_.closed, 1);
}

}  // namespace
}  // namespace tarsel::transport::xhttp
