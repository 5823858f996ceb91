#pragma once
// The UDP NAT table: one packet sender per inbound flow key, made exactly once, plus the
// local sockets and set-up locks of a flow; and the write-back proxy that sends a flow's
// replies through its most recent inbound path.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "constant/tunnel.h"

namespace tarsel::component::nat {

class Table final : public constant::NatTable {
 public:
  std::pair<constant::PacketSenderPtr, bool> GetOrCreate(
      const std::string& key, const std::function<constant::PacketSenderPtr()>& maker) override;
  void Delete(const std::string& key) override;
  bool AddForLocalConn(const std::string& lkey, const std::string& rkey,
                       common::net::conn::PacketConnPtr conn) override;
  void DeleteForLocalConn(const std::string& lkey, const std::string& rkey) override;
  void DeleteLockForLocalConn(const std::string& lkey, const std::string& rkey) override;
  common::net::conn::PacketConnPtr GetForLocalConn(const std::string& lkey,
                                                   const std::string& rkey) override;
  std::pair<std::shared_ptr<common::net::conn::Waiters>, bool> GetOrCreateLockForLocalConn(
      const std::string& lkey, const std::string& rkey) override;
  void RangeForLocalConn(
      const std::string& lkey,
      const std::function<bool(const std::string&, common::net::conn::PacketConnPtr)>& f) override;

 private:
  struct Entry {
    constant::PacketSenderPtr sender;
    std::map<std::string, common::net::conn::PacketConnPtr> local_conns;
    std::map<std::string, std::shared_ptr<common::net::conn::Waiters>> local_locks;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

class WriteBackProxy final : public constant::WriteBackProxy {
 public:
  explicit WriteBackProxy(std::shared_ptr<constant::WriteBackTarget> target)
      : target_(std::move(target)) {}
  constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                           constant::Addr from) override;
  void UpdateWriteBack(std::shared_ptr<constant::WriteBackTarget> target) override {
    target_.store(std::move(target));
  }

 private:
  std::atomic<std::shared_ptr<constant::WriteBackTarget>> target_;
};

std::shared_ptr<WriteBackProxy> NewWriteBackProxy(
    std::shared_ptr<constant::WriteBackTarget> target);

}  // namespace tarsel::component::nat
