// The single-request stream: one POST carries the whole tunnel, its body the uplink and its
// chunked answer the downlink.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/layer_conn.h"
#include "transport/sudoku/http_tunnel_request.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"

namespace tarsel::transport::sudoku {

namespace httpmask = obfs::httpmask;

namespace {

std::span<const uint8_t> TextBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class StreamBodyConn final : public conn::LayerConn {
 public:
  StreamBodyConn(conn::ConnPtr http, std::unique_ptr<common::net::BufferedReader> reader,
                 std::unique_ptr<httpmask::RequestBodyReader> body)
      : LayerConn(std::move(http)), reader_(std::move(reader)), body_(std::move(body)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return body_->Read(p); }

  // Each write is one chunk, sent at once.
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (!write_open_) co_return conn::IoResult{0, conn::kClosedPipe};
    if (p.empty()) co_return conn::IoResult{};
    std::string chunk =
        httpmask::PullBodySegment(false, {reinterpret_cast<const char*>(p.data()), p.size()});
    auto w = co_await inner_->Write(TextBytes(chunk));
    co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
  }

  // Ends the downlink with the last chunk; the uplink goes on. The chunk is written on a task
  // of its own, as CloseWrite cannot wait.
  Error CloseWrite() override {
    if (!write_open_) return {};
    write_open_ = false;
    return EndBody(false);
  }

  Error Close() override {
    if (!write_open_) return inner_->Close();
    write_open_ = false;
    return EndBody(true);
  }

 private:
  Error EndBody(bool then_close) {
    auto inner = inner_;
    boost::asio::co_spawn(
        inner->get_executor(),
        [inner, then_close]() -> conn::Task<void> {
          auto w = co_await inner->Write(TextBytes(httpmask::PullBodyEnd(false)));
          if (w.err || then_close) inner->Close();
        },
        boost::asio::detached);
    return {};
  }

  std::unique_ptr<common::net::BufferedReader> reader_;
  std::unique_ptr<httpmask::RequestBodyReader> body_;
  bool write_open_ = true;
};

}  // namespace

conn::Task<TunnelHandleResult> TunnelServer::SingleRequestStream(Request& req) {
  Error err;
  {
    auto w = co_await req.c->Write(TextBytes(httpmask::kStreamResponseHead));
    err = w.err;
  }
  if (err) {
    req.c->Close();
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, err};
  }
  auto body = httpmask::RequestBodyReader::New(*req.reader, req.head);
  if (!body) {
    // The 200 head went out already: all that is left is to close.
    req.c->Close();
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, body.error()};
  }
  auto tunnel = std::make_shared<StreamBodyConn>(req.c, std::move(req.reader), std::move(*body));
  co_return TunnelHandleResult{TunnelHandling::kStartTunnel, std::move(tunnel), false, {}};
}

}  // namespace tarsel::transport::sudoku
