// The gost plug-in's stream against the engine's own WebSocket server half and smux session:
// bytes both ways, with and without the multiplexer.
#include "transport/gost/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/net/buffered_conn.h"
#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/vmess/http_head.h"
#include "transport/vmess/websocket_server.h"

namespace tarsel::transport::gost {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;

// Echoes every byte of the client's (only) stream back.
nc::Task<void> ServeGostEcho(nc::ConnPtr c, bool with_mux, std::string* path) {
  // Reading the HTTP head may pull in bytes that follow it. They stay in this buffer, so the
  // upgrade below must go on from it and not from the bare connection.
  auto buffered = common::net::NewBufferedConn(c);
  Result<vmess::HttpHead> request = co_await vmess::ReadHttpHead(*buffered);
  if (!request) co_return;
  *path = request->target;
  Result<nc::ConnPtr> ws = co_await vmess::StreamUpgradedWebsocketConn(buffered, *request);
  if (!ws) co_return;
  nc::ConnPtr stream = *ws;
  std::shared_ptr<mux::Session> session;
  if (with_mux) {
    // The session takes the server role with the same settings as the client, and the one stream
    // it accepts replaces the WebSocket as the echo's source.
    session = mux::Session::Start(mux::Session::Role::kServer, *ws, GostMuxConfig());
    Result<mux::StreamPtr> accepted = co_await session->Accept();
    if (!accepted) co_return;
    stream = *accepted;
  }
  std::vector<uint8_t> buf(4096);
  for (;;) {
    nc::IoResult r = co_await stream->Read(buf);
    // Data is echoed before the error is examined, so bytes delivered along with an error are not
    // lost.
    if (r.n > 0) {  // not in &&: g++ 12 miscompiles co_await there
      if ((co_await stream->Write(std::span(buf).first(r.n))).err) break;
    }
    if (r.err) break;
  }
  if (session) session->Close();
}

TEST(GostWebsocketTest, CarriesBytesWithAndWithoutTheMultiplexer) {
  for (bool with_mux : {false, true}) {
    SCOPED_TRACE(with_mux ? "mux" : "plain");
    asio::io_context ioc;
    std::string path;
    const std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      auto pair = co_await nc::TcpPair();
      // The server half has to run beside the client on the same executor: the client's dial waits
      // for the upgrade reply, so running them one after the other would hang.
      asio::co_spawn(co_await asio::this_coro::executor,
                     ServeGostEcho(pair.second, with_mux, &path), asio::detached);
      Option o;
      o.Host = "gost.example.com";
      o.Path = "/gost";
      o.Mux = with_mux;
      Result<nc::ConnPtr> c = co_await NewGostWebsocket(nullptr, pair.first, o);
      if (!c) co_return c.error().text();
      (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
      // 70000 bytes exceed two multiplexer frames of 32768, so they need at least three.
      std::vector<uint8_t> data(70000);
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
      auto w = co_await (*c)->Write(data);
      if (w.err) co_return w.err.text();
      std::vector<uint8_t> back(data.size());
      // ReadFull gathers the echo however it is split, and reports an error if it ends early.
      auto r = co_await shadowsocks::crypto::ReadFull(**c, back);
      (*c)->Close();
      if (r.err) co_return r.err.text();
      co_return back == data ? "ok" : "differs";
    }());
    EXPECT_EQ(got, "ok");
    // The server stored the path during the handshake, before the dial could return.
    EXPECT_EQ(path, "/gost");
  }
}

}  // namespace
}  // namespace tarsel::transport::gost
