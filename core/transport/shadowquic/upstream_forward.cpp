#include "transport/shadowquic/upstream_forward.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::shadowquic {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Datagrams of a client held while its socket to the upstream opens.
constexpr size_t kMostQueued = 64;

// The Source Connection ID of a long-header packet (none for a short header).
std::optional<std::vector<uint8_t>> LongHeaderScid(std::span<const uint8_t> d) {
  if (d.size() < 7 || (d[0] & 0x80) == 0) return std::nullopt;
  size_t at = 5;
  const size_t dcid_len = d[at++];
  if (dcid_len > 20 || at + dcid_len >= d.size()) return std::nullopt;
  at += dcid_len;
  const size_t scid_len = d[at++];
  if (scid_len == 0 || scid_len > 20 || at + scid_len > d.size()) return std::nullopt;
  return std::vector<uint8_t>(d.begin() + at, d.begin() + at + scid_len);
}

// Whether the datagram is sent to `id`: exactly for a long header, as the prefix after the
// first byte for a short header (whose length only the receiver knows).
bool SentTo(std::span<const uint8_t> d, const std::vector<uint8_t>& id) {
  if (d.empty()) return false;
  if (d[0] & 0x80) {
    if (d.size() < 6) return false;
    const size_t len = d[5];
    return len == id.size() && d.size() >= 6 + len &&
           std::equal(id.begin(), id.end(), d.begin() + 6);
  }
  return d.size() > id.size() && std::equal(id.begin(), id.end(), d.begin() + 1);
}

}  // namespace

struct UpstreamForward::Entry {
  nc::Addr client;
  std::string key;
  std::vector<std::vector<uint8_t>> ids;
  nc::PacketConnPtr via;
  nc::PacketConnPtr upstream;
  nc::Addr upstream_addr;
  std::deque<std::vector<uint8_t>> queued;
  Clock::time_point last = Clock::now();
  bool closed = false;
  // Token bucket of the answers, in bytes.
  double budget = 0;
  Clock::time_point refilled = Clock::now();
};

std::shared_ptr<UpstreamForward> UpstreamForward::New(UpstreamForwardOption option) {
  return std::shared_ptr<UpstreamForward>(new UpstreamForward(std::move(option)));
}

UpstreamForward::~UpstreamForward() {
  for (auto& [key, e] : entries_) {
    e->closed = true;
    if (e->upstream) (void)e->upstream->Close();
  }
}

void UpstreamForward::Refused(const nc::Addr& from, std::vector<uint8_t> dcid,
                              std::vector<std::vector<uint8_t>> datagrams,
                              const nc::PacketConnPtr& via) {
  if (!option_.Dial) return;
  auto e = std::make_shared<Entry>();
  e->client = from;
  e->key = from.String();
  e->ids.push_back(std::move(dcid));
  e->via = via;
  for (auto& d : datagrams)
    e->queued.push_back(std::move(d));
  entries_.emplace(e->key, e);
  auto self = shared_from_this();
  asio::co_spawn(via->get_executor(), Open(e), asio::detached);
  asio::co_spawn(via->get_executor(), Expire(e), asio::detached);
}

bool UpstreamForward::Take(std::span<const uint8_t> datagram, const nc::Addr& from,
                           const nc::PacketConnPtr& via) {
  auto [first, last] = entries_.equal_range(from.String());
  for (auto it = first; it != last; ++it) {
    const std::shared_ptr<Entry>& e = it->second;
    const bool ours = std::any_of(e->ids.begin(), e->ids.end(),
                                  [&](const auto& id) { return SentTo(datagram, id); });
    if (!ours) continue;
    e->last = Clock::now();
    e->via = via;
    std::vector<uint8_t> copy(datagram.begin(), datagram.end());
    if (!e->upstream) {
      if (e->queued.size() < kMostQueued) e->queued.push_back(std::move(copy));
    } else {
      asio::co_spawn(via->get_executor(), Send(e, std::move(copy)), asio::detached);
    }
    return true;
  }
  return false;
}

nc::Task<void> UpstreamForward::Send(std::shared_ptr<Entry> e, std::vector<uint8_t> datagram) {
  if (e->closed || !e->upstream) co_return;
  (void)co_await e->upstream->WriteTo(datagram, e->upstream_addr);
}

nc::Task<void> UpstreamForward::Open(std::shared_ptr<Entry> e) {
  auto self = shared_from_this();
  Result<std::pair<nc::PacketConnPtr, nc::Addr>> upstream =
      co_await option_.Dial("udp", option_.Addr);
  if (!upstream || e->closed) {
    if (upstream) (void)upstream->first->Close();
    Drop(e);
    co_return;
  }
  e->upstream = upstream->first;
  e->upstream_addr = upstream->second;
  while (!e->queued.empty() && !e->closed) {
    std::vector<uint8_t> d = std::move(e->queued.front());
    e->queued.pop_front();
    (void)co_await e->upstream->WriteTo(d, e->upstream_addr);
  }
  co_await Answer(e);
}

nc::Task<void> UpstreamForward::Answer(std::shared_ptr<Entry> e) {
  auto self = shared_from_this();
  const double rate = double(option_.RateLimit) / 8;  // bytes per second
  std::vector<uint8_t> buf(65536);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!e->closed) {
    nc::ReadFromResult r = co_await e->upstream->ReadFrom(buf);
    if (r.err || e->closed) break;
    const std::span<const uint8_t> d(buf.data(), r.n);
    if (auto scid = LongHeaderScid(d)) {
      if (std::find(e->ids.begin(), e->ids.end(), *scid) == e->ids.end())
        e->ids.push_back(std::move(*scid));
    }
    if (rate > 0) {
      // Refill, then wait for what this datagram lacks.
      const auto now = Clock::now();
      e->budget = std::min(
          rate, e->budget + rate * std::chrono::duration<double>(now - e->refilled).count());
      e->refilled = now;
      e->budget -= double(d.size());
      if (e->budget < 0) {
        timer.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(-e->budget / rate)));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    e->last = Clock::now();
    (void)co_await e->via->WriteTo(d, e->client);
  }
  Drop(e);
}

nc::Task<void> UpstreamForward::Expire(std::shared_ptr<Entry> e) {
  auto self = shared_from_this();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!e->closed) {
    const auto due = e->last + option_.Idle;
    if (Clock::now() >= due) break;
    timer.expires_at(due);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  Drop(e);
}

void UpstreamForward::Drop(const std::shared_ptr<Entry>& e) {
  if (e->closed) return;
  e->closed = true;
  if (e->upstream) (void)e->upstream->Close();
  auto [first, last] = entries_.equal_range(e->key);
  for (auto it = first; it != last; ++it) {
    if (it->second == e) {
      entries_.erase(it);
      break;
    }
  }
}

}  // namespace tarsel::transport::shadowquic
