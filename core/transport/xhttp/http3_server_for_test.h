#pragma once
// Test helper: our XHTTP server handler answering HTTP/3 on a loopback QUIC server (each
// request stream handed to it as a request with a streamed body), and client transports that
// dial it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/udp_conn.h"
#include "support/echo_through.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/http3/live_session.h"
#include "transport/quic/server.h"
#include "transport/xhttp/client.h"
#include "transport/xhttp/server.h"

namespace tarsel::transport::xhttp::testing {
namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;
namespace http3 = quic::http3;
using conn::Task;

inline std::shared_ptr<conn::UdpConn> LoopbackUdp(conn::Executor ex) {
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  socket.set_option(asio::socket_base::receive_buffer_size(8 << 20));
  return std::make_shared<conn::UdpConn>(std::move(socket));
}

class H3BodyReader final : public http2::BodyReader {
 public:
  H3BodyReader(std::shared_ptr<http3::LiveSession> live, uint64_t stream)
      : live_(std::move(live)), stream_(stream) {}
  Task<conn::IoResult> Read(std::span<uint8_t> p) override { return live_->Read(stream_, p); }

 private:
  std::shared_ptr<http3::LiveSession> live_;
  uint64_t stream_;
};

class H3ResponseWriter final : public http2::ResponseWriter {
 public:
  H3ResponseWriter(std::shared_ptr<http3::LiveSession> live, uint64_t stream)
      : live_(std::move(live)), stream_(stream) {}
  http2::Fields& Header() override { return fields_; }
  Task<Error> WriteHeader(int status) override {
    if (sent_) co_return Error{};
    sent_ = true;
    http3::Headers headers = {{":status", std::to_string(status)}};
    for (const auto& [name, value] : fields_) {
      std::string lower;
      for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      headers.emplace_back(lower, value);
    }
    co_return live_->Respond(stream_, headers);
  }
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (Error err = co_await WriteHeader(200)) co_return conn::IoResult{0, err};
    co_return co_await live_->Write(stream_, p);
  }
  bool Sent() const { return sent_; }

 private:
  std::shared_ptr<http3::LiveSession> live_;
  uint64_t stream_;
  http2::Fields fields_;
  bool sent_ = false;
};

// Our XHTTP server over HTTP/3, echoing every tunnel unless given what to do with it.
class Http3EchoServer {
 public:
  Http3EchoServer(asio::io_context& ioc, const Config& config, ConnHandler serve = nullptr) {
    auto pc = LoopbackUdp(ioc.get_executor());
    port_ = pc->LocalAddr().Port();
    server_ = quic::Server::Listen(pc, {}, {quic::TestCredential(), {"h3"}});
    if (!serve) serve = nerovik::testing::Echo;
    auto handler = NewServerHandler(config, std::move(serve));
    EXPECT_TRUE(handler) << handler.error().text();
    handler_ = *handler;
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return port_; }
  // QUIC connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  Task<void> Stop() { co_await server_->Close(); }

 private:
  Task<void> Accept() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto quic = co_await server_->Accept();
      if (!quic) co_return;
      ++accepted_;
      auto live = http3::LiveSession::Start(*quic, http3::Session::Side::kServer);
      if (!live) continue;
      asio::co_spawn(ex, Serve(*live), asio::detached);
    }
  }
  Task<void> Serve(std::shared_ptr<http3::LiveSession> live) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto stream = co_await live->Accept();
      if (!stream) co_return;
      asio::co_spawn(ex, Answer(live, *stream, handler_), asio::detached);
    }
  }
  static Task<void> Answer(std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                           http2::Handler handler) {
    auto head = co_await live->Head(stream);
    if (!head) co_return;
    http2::ServerRequest req;
    for (const auto& [name, value] : *head) {
      if (name == ":method") {
        req.method = value;
      } else if (name == ":scheme") {
        req.scheme = value;
      } else if (name == ":authority") {
        req.authority = value;
      } else if (name == ":path") {
        req.path = value;
      } else if (name.empty() || name[0] != ':') {
        req.fields.emplace_back(name, value);
      }
    }
    req.proto_major = 3;
    req.local = live->Quic().Local();
    req.remote = live->Quic().Remote();
    req.body = std::make_shared<H3BodyReader>(live, stream);
    H3ResponseWriter writer(live, stream);
    co_await handler(req, writer);
    if (!writer.Sent()) co_await writer.WriteHeader(200);
    (void)live->End(stream);
  }

  std::shared_ptr<quic::Server> server_;
  http2::Handler handler_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
};

// HTTP/3 to `port` on loopback, certificate not checked.
inline TransportMaker Http3Maker(uint16_t port, int keep_alive_secs = 0) {
  return [port, keep_alive_secs] {
    DialQUICFunc dial =
        [port](quic::ConnectionConfig config) -> Task<Result<std::shared_ptr<quic::QuicConn>>> {
      auto tls = std::make_shared<component::ca::TLSConfig>();
      tls->ServerName = "xhttp.test";
      tls->NextProtos = {"h3"};
      tls->InsecureSkipVerify = true;
      auto ex = co_await asio::this_coro::executor;
      co_return co_await quic::QuicConn::Dial(
          LoopbackUdp(ex), conn::Addr::Udp(asio::ip::address_v4::loopback(), port), config, tls,
          conn::Clock::now() + std::chrono::seconds(10));
    };
    return NewTransport(nullptr, nullptr, dial, {"h3"}, keep_alive_secs);
  };
}

}  // namespace tarsel::transport::xhttp::testing
