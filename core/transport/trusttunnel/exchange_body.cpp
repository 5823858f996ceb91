/*
 * Adapts an HTTP/2 stream and a connection to one body interface by forwarding each call to the
 * wrapped object. Reads, writes and Close go straight through. Ending the outgoing side differs:
 * the HTTP/2 stream's CloseWrite must be awaited, while the connection's is called directly.
 */
#include "transport/trusttunnel/exchange_body.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tarsel::transport::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

// Takes the pointer by value so that the coroutine frame holds its own copy, whatever happens to
// the body object that started it.
conn::Task<void> EndHttp2Body(component::http2::StreamPtr stream) {
  co_await stream->CloseWrite();
}

class Http2ExchangeBody final : public ExchangeBody {
 public:
  Http2ExchangeBody(conn::Executor ex, component::http2::StreamPtr stream)
      : ex_(std::move(ex)), stream_(std::move(stream)) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return stream_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return stream_->Write(p);
  }
  // EndWrite is no coroutine and cannot await, so the close runs as a separate task on ex_. The
  // call returns before the outgoing side has ended, and the outcome is discarded.
  void EndWrite() override { asio::co_spawn(ex_, EndHttp2Body(stream_), asio::detached); }
  void Close() override { stream_->Close(); }

 private:
  conn::Executor ex_;
  component::http2::StreamPtr stream_;
};

class ConnExchangeBody final : public ExchangeBody {
 public:
  explicit ConnExchangeBody(conn::ConnPtr stream) : stream_(std::move(stream)) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return stream_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return stream_->Write(p);
  }
  void EndWrite() override { stream_->CloseWrite(); }
  void Close() override { stream_->Close(); }

 private:
  conn::ConnPtr stream_;
};

}  // namespace

ExchangeBodyPtr Http2Body(conn::Executor ex, component::http2::StreamPtr stream) {
  return std::make_shared<Http2ExchangeBody>(std::move(ex), std::move(stream));
}

ExchangeBodyPtr ConnBody(conn::ConnPtr stream) {
  return std::make_shared<ConnExchangeBody>(std::move(stream));
}

}  // namespace tarsel::transport::trusttunnel
