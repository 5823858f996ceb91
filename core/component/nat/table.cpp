#include "component/nat/table.h"

namespace tarsel::component::nat {

namespace conn = common::net::conn;

std::pair<constant::PacketSenderPtr, bool> Table::GetOrCreate(
    const std::string& key, const std::function<constant::PacketSenderPtr()>& maker) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) return {it->second->sender, true};
  auto entry = std::make_shared<Entry>();
  entry->sender = maker();
  entries_.emplace(key, entry);
  return {entry->sender, false};
}

void Table::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

bool Table::AddForLocalConn(const std::string& lkey, const std::string& rkey,
                            conn::PacketConnPtr c) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(lkey);
  if (it == entries_.end()) return false;
  it->second->local_conns[rkey] = std::move(c);
  return true;
}

void Table::DeleteForLocalConn(const std::string& lkey, const std::string& rkey) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(lkey); it != entries_.end()) it->second->local_conns.erase(rkey);
}

void Table::DeleteLockForLocalConn(const std::string& lkey, const std::string& rkey) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(lkey); it != entries_.end()) it->second->local_locks.erase(rkey);
}

conn::PacketConnPtr Table::GetForLocalConn(const std::string& lkey, const std::string& rkey) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(lkey);
  if (it == entries_.end()) return nullptr;
  auto c = it->second->local_conns.find(rkey);
  return c == it->second->local_conns.end() ? nullptr : c->second;
}

std::pair<std::shared_ptr<conn::Waiters>, bool> Table::GetOrCreateLockForLocalConn(
    const std::string& lkey, const std::string& rkey) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(lkey);
  if (it == entries_.end()) return {nullptr, false};
  auto& locks = it->second->local_locks;
  if (auto l = locks.find(rkey); l != locks.end()) return {l->second, true};
  auto waiters = std::make_shared<conn::Waiters>();
  locks.emplace(rkey, waiters);
  return {waiters, false};
}

void Table::RangeForLocalConn(
    const std::string& lkey,
    const std::function<bool(const std::string&, conn::PacketConnPtr)>& f) {
  std::map<std::string, conn::PacketConnPtr> snapshot;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(lkey);
    if (it == entries_.end()) return;
    snapshot = it->second->local_conns;
  }
  for (const auto& [key, c] : snapshot) {
    if (!f(key, c)) break;
  }
}

constant::Task<Result<size_t>> WriteBackProxy::WriteBack(std::span<const uint8_t> data,
                                                         constant::Addr from) {
  auto target = target_.load();
  co_return co_await target->WriteBack(data, std::move(from));
}

std::shared_ptr<WriteBackProxy> NewWriteBackProxy(
    std::shared_ptr<constant::WriteBackTarget> target) {
  return std::make_shared<WriteBackProxy>(std::move(target));
}

}  // namespace tarsel::component::nat
