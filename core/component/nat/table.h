#pragma once
// The UDP NAT table: one packet sender per inbound flow key, made exactly once, and the
// write-back proxy that sends a flow's replies through its most recent inbound path.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/net/conn/packet_conn.h"

namespace tarsel::component::nat {

// How a reply reaches the inbound client.
class WriteBack {
 public:
  virtual ~WriteBack() = default;
  virtual common::net::conn::Task<common::net::conn::IoResult> WriteBackTo(
      std::span<const uint8_t> packet, const common::net::conn::Addr& from) = 0;
};
using WriteBackPtr = std::shared_ptr<WriteBack>;

// The tunnel's per-flow sender; opaque here.
class PacketSender {
 public:
  virtual ~PacketSender() = default;
};
using PacketSenderPtr = std::shared_ptr<PacketSender>;

class Table {
 public:
  // The key's sender, made by `make` when absent (once, however many callers race); the flag
  // tells whether it was already there.
  std::pair<PacketSenderPtr, bool> GetOrCreate(const std::string& key,
                                               const std::function<PacketSenderPtr()>& make);
  void Delete(const std::string& key);
  // Visits the local sockets bound to the flow; nothing adds them, so nothing is visited.
  void RangeForLocalConn(const std::string& key,
                         const std::function<bool(const std::string&,
                                                  const common::net::conn::PacketConnPtr&)>& visit);

 private:
  std::mutex mu_;
  std::map<std::string, PacketSenderPtr> entries_;
};

class WriteBackProxy final : public WriteBack {
 public:
  explicit WriteBackProxy(WriteBackPtr target) : target_(std::move(target)) {}
  common::net::conn::Task<common::net::conn::IoResult> WriteBackTo(
      std::span<const uint8_t> packet, const common::net::conn::Addr& from) override;
  void UpdateWriteBack(WriteBackPtr target) { target_.store(std::move(target)); }

 private:
  std::atomic<WriteBackPtr> target_;
};

std::shared_ptr<WriteBackProxy> NewWriteBackProxy(WriteBackPtr target);

}  // namespace tarsel::component::nat
