#include "component/nat/table.h"

namespace tarsel::component::nat {

std::pair<PacketSenderPtr, bool> Table::GetOrCreate(const std::string& key,
                                                    const std::function<PacketSenderPtr()>& make) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) return {it->second, true};
  PacketSenderPtr sender = make();
  entries_.emplace(key, sender);
  return {sender, false};
}

void Table::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

void Table::RangeForLocalConn(
    const std::string&,
    const std::function<bool(const std::string&, const common::net::conn::PacketConnPtr&)>&) {}

common::net::conn::Task<common::net::conn::IoResult> WriteBackProxy::WriteBackTo(
    std::span<const uint8_t> packet, const common::net::conn::Addr& from) {
  WriteBackPtr target = target_.load();
  co_return co_await target->WriteBackTo(packet, from);
}

std::shared_ptr<WriteBackProxy> NewWriteBackProxy(WriteBackPtr target) {
  return std::make_shared<WriteBackProxy>(std::move(target));
}

}  // namespace tarsel::component::nat
