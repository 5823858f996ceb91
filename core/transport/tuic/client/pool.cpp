#include "transport/tuic/client/pool.h"

#include "transport/tuic/client/client_v5.h"

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;

std::shared_ptr<Client> PoolClient::NewClient(List& list, bool udp, nc::Executor ex) {
  std::shared_ptr<Client> c = new_client_(udp, std::move(ex));
  c->SetLastVisited(now_());
  std::lock_guard lock(list.mu);
  list.clients.push_front(c);
  return c;
}

std::shared_ptr<Client> PoolClient::GetClient(List& list, bool udp, nc::Executor ex) {
  std::shared_ptr<Client> best;
  {
    std::lock_guard lock(list.mu);
    for (const auto& c : list.clients) {
      if (!best || c->OpenStreams() < best->OpenStreams()) best = c;
    }
    const auto now = now_();
    for (auto it = list.clients.begin(); it != list.clients.end();) {
      if (*it != best && (*it)->OpenStreams() == 0 && now - (*it)->LastVisited() > kIdleTimeout) {
        (*it)->Close();
        it = list.clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!best) return NewClient(list, udp, std::move(ex));
  best->SetLastVisited(now_());
  return best;
}

nc::Task<Result<nc::ConnPtr>> PoolClient::DialContext(const constant::Metadata& metadata) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Client> c = GetClient(tcp_, false, ex);
  Result<nc::ConnPtr> conn = co_await c->DialContext(metadata);
  if (!conn && conn.error() == kErrTooManyOpenStreams) {
    c = NewClient(tcp_, false, ex);
    conn = co_await c->DialContext(metadata);
  }
  co_return conn;
}

nc::Task<Result<nc::PacketConnPtr>> PoolClient::ListenPacket() {
  auto ex = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Client> c = GetClient(udp_, true, ex);
  Result<nc::PacketConnPtr> pc = co_await c->ListenPacket();
  if (!pc && pc.error() == kErrTooManyOpenStreams) {
    c = NewClient(udp_, true, ex);
    pc = co_await c->ListenPacket();
  }
  co_return pc;
}

void PoolClient::Close() {
  for (List* list : {&tcp_, &udp_}) {
    std::lock_guard lock(list->mu);
    for (const auto& c : list->clients)
      c->Close();
    list->clients.clear();
  }
}

}  // namespace tarsel::transport::tuic
