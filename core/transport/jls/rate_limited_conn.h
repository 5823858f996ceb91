#pragma once
// The fallback site's side of a relayed visitor, held to a bit rate in each direction, so a
// prober cannot use the server as a free fast path to the site.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::jls {

namespace conn = common::net::conn;

// Hands out the time at which `n` more bytes may pass at `rate_bps`: each reservation starts
// where the last one ended, or now when that lies in the past (an idle spell earns no credit).
class BitRateLimiter {
 public:
  explicit BitRateLimiter(uint64_t rate_bps) : rate_bps_(rate_bps) {}
  // How long to wait before the `n` bytes may pass.
  std::chrono::nanoseconds Reserve(std::chrono::steady_clock::time_point now, size_t n);

 private:
  uint64_t rate_bps_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// Bytes per read or written chunk: what the rate carries in 10 ms, 1 to 65,536.
size_t BurstFor(uint64_t rate_bps);

class RateLimitedConn final : public conn::LayerConn {
 public:
  RateLimitedConn(conn::ConnPtr inner, uint64_t rate_bps);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Ends the waits of both directions, then closes the connection below.
  Error Close() override;
  Error CloseWrite() override { return inner_->CloseWrite(); }

 private:
  conn::Task<Error> Wait(BitRateLimiter& limiter, boost::asio::steady_timer& timer, size_t n);

  BitRateLimiter reads_;
  BitRateLimiter writes_;
  size_t burst_;
  boost::asio::steady_timer read_timer_;
  boost::asio::steady_timer write_timer_;
  bool closed_ = false;
};

// `c` itself at rate 0 (unlimited), else `c` held to the rate.
conn::ConnPtr NewRateLimitedConn(conn::ConnPtr c, uint64_t rate_bps);

}  // namespace tarsel::transport::jls
