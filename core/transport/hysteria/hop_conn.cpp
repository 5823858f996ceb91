#include "transport/hysteria/hop_conn.h"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <cstring>

namespace tarsel::transport::hysteria {

namespace asio = boost::asio;

namespace {

std::optional<uint16_t> HyPort(std::string_view s) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

Result<std::vector<uint16_t>> ParsePorts(std::string_view text) {
  std::vector<uint16_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.find('-') != std::string_view::npos) {
      const size_t dash = item.find('-');
      const std::string_view rest = item.substr(dash + 1);
      auto a = HyPort(item.substr(0, dash));
      auto b = rest.find('-') == std::string_view::npos ? HyPort(rest) : std::nullopt;
      if (!a || !b) return Error::New("invalid port range");
      for (uint32_t p = std::min(*a, *b); p <= std::max(*a, *b); ++p)
        out.push_back(static_cast<uint16_t>(p));
    } else {
      auto p = HyPort(item);
      if (!p) return Error::New("invalid port");
      out.push_back(*p);
    }
  }
  if (out.empty()) return Error::New("invalid port");
  return out;
}

HopPacketConn::HopPacketConn(nc::PacketConnPtr first, OpenSocket open, nc::Addr server,
                             std::vector<uint16_t> ports, nc::Clock::duration interval)
    : ex_(first->get_executor()),
      open_(std::move(open)),
      server_(std::move(server)),
      ports_(std::move(ports)),
      interval_(interval),
      current_(std::move(first)) {
  DrawPort();
}

std::shared_ptr<HopPacketConn> HopPacketConn::New(nc::PacketConnPtr first, OpenSocket open,
                                                  nc::Addr server, std::vector<uint16_t> ports,
                                                  nc::Clock::duration interval) {
  std::shared_ptr<HopPacketConn> c(new HopPacketConn(
      std::move(first), std::move(open), std::move(server), std::move(ports), interval));
  asio::co_spawn(c->ex_, Receive(c, c->current_), asio::detached);
  asio::co_spawn(c->ex_, HopLoop(c, interval), asio::detached);
  return c;
}

HopPacketConn::~HopPacketConn() {
  if (current_) current_->Close();
  if (previous_) previous_->Close();
}

void HopPacketConn::DrawPort() {
  uint32_t r = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  index_ = r % ports_.size();
}

nc::Task<void> HopPacketConn::Receive(std::weak_ptr<HopPacketConn> weak, nc::PacketConnPtr socket) {
  for (;;) {
    nc::PacketRead r = co_await socket->WaitReadFrom();
    if (r.err) co_return;  // a closed socket ends its task
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    if (self->queue_.size() >= kQueueLength) continue;
    auto bytes = r.data.Bytes();
    self->queue_.emplace_back(std::vector<uint8_t>(bytes.begin(), bytes.end()), self->server_);
    self->readable_.Wake();
  }
}

nc::Task<void> HopPacketConn::HopLoop(std::weak_ptr<HopPacketConn> weak,
                                      nc::Clock::duration interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    co_await self->Hop();
  }
}

nc::Task<void> HopPacketConn::Hop() {
  auto self = shared_from_this();
  auto fresh = co_await open_();
  // A socket that cannot open skips this hop.
  if (!fresh || closed_) {
    if (fresh) (*fresh)->Close();
    co_return;
  }
  if (previous_) previous_->Close();
  previous_ = std::move(current_);
  current_ = *fresh;
  asio::co_spawn(ex_, Receive(self, current_), asio::detached);
  DrawPort();
  ++hops_;
}

nc::Task<nc::ReadFromResult> HopPacketConn::ReadFrom(std::span<uint8_t> p) {
  auto self = shared_from_this();
  while (queue_.empty()) {
    if (closed_) co_return nc::ReadFromResult{0, {}, nc::kClosed};
    co_await readable_.Wait();
  }
  auto [data, from] = std::move(queue_.front());
  queue_.pop_front();
  const size_t n = std::min(p.size(), data.size());
  if (n > 0) std::memcpy(p.data(), data.data(), n);
  co_return nc::ReadFromResult{n, from, {}};
}

nc::Task<nc::IoResult> HopPacketConn::WriteTo(std::span<const uint8_t> p, const nc::Addr&) {
  if (closed_) co_return nc::IoResult{0, nc::kClosed};
  auto socket = current_;
  const nc::Addr to = nc::Addr::Udp(server_.IP(), ports_[index_]);
  co_return co_await socket->WriteTo(p, to);
}

Error HopPacketConn::Close() {
  if (closed_) return {};
  closed_ = true;
  if (previous_) previous_->Close();
  Error err = current_ ? current_->Close() : Error{};
  readable_.Wake();
  return err;
}

nc::Addr HopPacketConn::LocalAddr() {
  return current_->LocalAddr();
}

}  // namespace tarsel::transport::hysteria
