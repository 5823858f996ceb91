#include "transport/mkcp/listener.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/socket_buffers.h"
#include "log/log.h"

namespace tarsel::transport::mkcp {

namespace {

constexpr size_t kAcceptQueueSize = 1024;

std::string SourceOf(const conn::Addr& a) {
  return a.IsIP() ? a.IP().to_string() : a.String();
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::Listen(conn::PacketConnPtr pc, const Config& cfg,
                                                   ListenerLimits limits) {
  auto security = cfg.Security();
  if (!security) return security.error();
  cfg.WarnIfTtiClamped();
  conn::SetSocketBuffers(*pc, kSocketBuffer);
  auto l = std::make_shared<Listener>(std::move(pc), cfg, *security, limits);
  boost::asio::co_spawn(l->get_executor(), l->ReadLoop(), boost::asio::detached);
  return l;
}

Listener::Listener(conn::PacketConnPtr pc, const Config& cfg,
                   std::shared_ptr<Authenticator> security, ListenerLimits limits)
    : pc_(std::move(pc)),
      cfg_(cfg),
      security_(security),
      reader_(security, PacketHeader::New(cfg.Header).Size()),
      limits_(limits) {}

// Datagrams are demultiplexed as they are read; a conversation's Input never waits, so a queue
// between reading and sorting would only add a copy. After each awaited datagram the ones
// already queued are taken without waiting, and every conversation the burst fed flushes once
// after it: one datagram of acknowledgements for many received segments.
conn::Task<void> Listener::ReadLoop() {
  auto self = shared_from_this();
  std::vector<conn::PacketRead> burst;
  std::vector<std::shared_ptr<Conn>> fed;
  while (!closed_) {
    burst.clear();
    burst.push_back(co_await pc_->WaitReadFrom());
    if (closed_) break;
    if (!burst.front().err) pc_->TryReadMany(burst, kReadBurst);
    for (conn::PacketRead& r : burst) {
      if (r.data.Len() == 0 || closed_) continue;
      std::shared_ptr<Conn> c = co_await OnReceive(r.data.Bytes(), r.addr);
      if (c && std::find(fed.begin(), fed.end(), c) == fed.end()) fed.push_back(std::move(c));
    }
    for (const std::shared_ptr<Conn>& c : fed)
      c->FlushIfWanted();
    fed.clear();
    if (burst.front().err) {
      Close();
      break;
    }
  }
}

conn::Task<std::shared_ptr<Conn>> Listener::OnReceive(std::span<uint8_t> datagram,
                                                      const conn::Addr& from) {
  const std::vector<Segment> segments = reader_.Read(datagram);
  if (segments.empty() || closed_) co_return nullptr;
  SessionId id{from.String(), ConversationOf(segments.front())};
  auto it = sessions_.find(id);
  std::shared_ptr<Conn> c = it != sessions_.end() ? it->second : nullptr;
  if (!c) {
    if (CommandOf(segments.front()) == kCmdTerminate) co_return nullptr;
    const std::string source = SourceOf(from);
    if (sessions_.size() >= limits_.conversations ||
        per_source_[source] >= limits_.conversations_per_source)
      co_return nullptr;
    std::weak_ptr<Listener> weak = weak_from_this();
    conn::PacketConnPtr pc = pc_;
    Conn::Send send = [pc, from](std::span<const std::vector<uint8_t>> datagrams) {
      return pc->WriteManyTo(datagrams, from);
    };
    auto closer = [weak, id, source] {
      if (auto l = weak.lock()) l->Remove(id, source);
    };
    c = std::make_shared<Conn>(get_executor(), cfg_,
                               PacketWriter(security_, PacketHeader::New(cfg_.Header)), id.second,
                               pc_->LocalAddr(), from, std::move(send), std::move(closer));
    c->Start();
    sessions_.emplace(id, c);
    ++per_source_[source];
    while (accept_queue_.size() >= kAcceptQueueSize && !closed_)
      co_await accept_room_.Wait();
    if (closed_) {
      c->Close();
      co_return nullptr;
    }
    accept_queue_.push_back(c);
    accept_ready_.Wake();
  }
  c->Input(segments, false);
  co_return c;
}

void Listener::Remove(const SessionId& id, const std::string& source) {
  if (closed_) return;
  if (sessions_.erase(id) == 0) return;
  auto s = per_source_.find(source);
  if (s != per_source_.end() && --s->second == 0) per_source_.erase(s);
}

conn::Task<Result<conn::ConnPtr>> Listener::Accept() {
  auto self = shared_from_this();
  while (accept_queue_.empty() && !closed_)
    co_await accept_ready_.Wait();
  if (closed_) co_return conn::kClosed;
  conn::ConnPtr c = accept_queue_.front();
  accept_queue_.pop_front();
  accept_room_.Wake();
  co_return c;
}

Error Listener::Close() {
  if (closed_) return {};
  closed_ = true;
  accept_ready_.Wake();
  accept_room_.Wake();
  pc_->Close();
  auto sessions = std::move(sessions_);
  sessions_.clear();
  per_source_.clear();
  accept_queue_.clear();
  for (auto& [id, c] : sessions)
    c->Terminate();
  return {};
}

}  // namespace tarsel::transport::mkcp
