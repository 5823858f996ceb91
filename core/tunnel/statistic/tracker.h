#pragma once
// Trackers: the statistics layer on a proxied connection. A tracker counts the bytes that pass
// into its own totals and, for client traffic, into the Manager, and lists the connection in
// the Manager's table from its creation until Close.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "constant/adapters.h"
#include "constant/rule.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/snapshot.h"

namespace tarsel::tunnel::statistic {

class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual void AppendToChains(const constant::ProxyAdapter& adapter) = 0;
  virtual constant::Chain Chains() const = 0;
  virtual Error Close() = 0;
  virtual std::string ID() const = 0;
  virtual TrackerInfoPtr Info() const = 0;
  virtual std::vector<std::string> ProviderChains() const = 0;
  virtual std::string RemoteDestination() const = 0;
};

// What a tracker counts; shared by both tracker kinds.
class TrafficCounter {
 public:
  TrafficCounter(Manager* manager, TrackerInfoPtr info, bool push_to_manager)
      : manager_(manager), info_(std::move(info)), push_(push_to_manager) {}
  void Upload(int64_t n);
  void Download(int64_t n);
  Manager* manager() const { return manager_; }
  const TrackerInfoPtr& info() const { return info_; }

 private:
  Manager* manager_;
  TrackerInfoPtr info_;
  bool push_;
};

// The part both tracker kinds share: the Tracker side, read from the tracked connection and
// the counter, and the calls that pass straight to the connection. `ConnType` is
// constant::Conn or constant::PacketConn.
template <class ConnType>
class TrackedConnection : public ConnType, public Tracker {
 public:
  TrackedConnection(std::shared_ptr<ConnType> conn, Manager* manager, TrackerInfoPtr info,
                    bool push)
      : conn_(std::move(conn)), counter_(manager, std::move(info), push) {}

  // --- Tracker ---
  void AppendToChains(const constant::ProxyAdapter& a) override { conn_->AppendToChains(a); }
  constant::Chain Chains() const override { return conn_->Chains(); }
  Error Close() override {
    counter_.manager()->Leave(*this);
    return conn_->Close();
  }
  std::string ID() const override { return boost::uuids::to_string(counter_.info()->UUID); }
  TrackerInfoPtr Info() const override { return counter_.info(); }
  std::vector<std::string> ProviderChains() const override { return conn_->ProviderChains(); }
  std::string RemoteDestination() const override { return conn_->RemoteDestination(); }

  // --- the connection ---
  common::net::conn::Executor get_executor() override { return conn_->get_executor(); }
  common::net::conn::Addr LocalAddr() override { return conn_->LocalAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return conn_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return conn_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return conn_->SetWriteDeadline(t);
  }

 protected:
  std::shared_ptr<ConnType> conn_;
  TrafficCounter counter_;
};

class TcpTracker final : public TrackedConnection<constant::Conn>,
                         public std::enable_shared_from_this<TcpTracker> {
 public:
  TcpTracker(constant::ConnPtr conn, Manager* manager, TrackerInfoPtr info, bool push);

  constant::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  constant::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  constant::Task<Error> ReadBuffer(common::buf::Buffer& b) override;
  constant::Task<Error> WriteBuffer(common::buf::Buffer b) override;
  Error CloseWrite() override { return conn_->CloseWrite(); }
  common::net::conn::Addr RemoteAddr() override { return conn_->RemoteAddr(); }
  // The copy may go past the tracker and report what it moved to the counters below.
  common::net::conn::Conn* Upstream() override { return conn_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
  common::net::conn::ByteCounter* ReadCounter() override { return &read_counter_; }
  common::net::conn::ByteCounter* WriteCounter() override { return &write_counter_; }
  std::optional<bool> NeedHandshake() override { return conn_->NeedHandshake(); }

  const constant::ConnPtr& Upstreamed() const { return conn_; }

 private:
  struct Direction final : common::net::conn::ByteCounter {
    Direction(TrafficCounter* c, bool up) : counter(c), upload(up) {}
    void Count(int64_t n) override { upload ? counter->Upload(n) : counter->Download(n); }
    TrafficCounter* counter;
    bool upload;
  };

  Direction read_counter_{&counter_, false};
  Direction write_counter_{&counter_, true};
};

class UdpTracker final : public TrackedConnection<constant::PacketConn>,
                         public std::enable_shared_from_this<UdpTracker> {
 public:
  UdpTracker(constant::PacketConnPtr conn, Manager* manager, TrackerInfoPtr info, bool push);

  constant::Task<common::net::conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  constant::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  constant::Task<common::net::conn::IoResult> WriteTo(std::span<const uint8_t> p,
                                                      const common::net::conn::Addr& addr) override;
  constant::Task<Error> ResolveUDP(context::ContextPtr ctx,
                                   constant::MetadataPtr metadata) override {
    return conn_->ResolveUDP(std::move(ctx), std::move(metadata));
  }
  common::net::conn::PacketConn* Upstream() override { return conn_.get(); }
};

// Makes a tracker for `conn` and joins it to `manager`. `rule` may be null. The bytes already
// moved count into the tracker, and into the manager when `push_to_manager` and above 0.
std::shared_ptr<TcpTracker> NewTCPTracker(constant::ConnPtr conn, Manager* manager,
                                          constant::MetadataPtr metadata,
                                          const constant::Rule* rule, int64_t uploaded,
                                          int64_t downloaded, bool push_to_manager);
std::shared_ptr<UdpTracker> NewUDPTracker(constant::PacketConnPtr conn, Manager* manager,
                                          constant::MetadataPtr metadata,
                                          const constant::Rule* rule, int64_t uploaded,
                                          int64_t downloaded, bool push_to_manager);

}  // namespace tarsel::tunnel::statistic
