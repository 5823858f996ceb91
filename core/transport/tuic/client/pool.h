#pragma once
// The clients of one outbound adapter. Every proxied TCP connection or UDP association goes to
// the least loaded client of its list (TCP and UDP never share one); a client that reports
// "tuic: too many open streams" makes the pool open one more client for that request; clients
// idle for 30 minutes are closed when the list is next walked. Closing the pool closes them all.
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "transport/tuic/client/client.h"

namespace tarsel::transport::tuic {

class PoolClient {
 public:
  // Makes a new client for the TCP (udp false) or the UDP list; `ex` is the executor of the
  // request that needs it.
  using NewClientFunc =
      std::function<std::shared_ptr<Client>(bool udp, common::net::conn::Executor ex)>;
  using NowFunc = std::function<Client::TimePoint()>;
  static constexpr std::chrono::minutes kIdleTimeout{30};

  explicit PoolClient(NewClientFunc new_client, NowFunc now = &std::chrono::steady_clock::now)
      : new_client_(std::move(new_client)), now_(std::move(now)) {}

  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialContext(
      const constant::Metadata& metadata);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket();
  void Close();

 private:
  struct List {
    std::mutex mu;
    std::list<std::shared_ptr<Client>> clients;
  };
  std::shared_ptr<Client> GetClient(List& list, bool udp, common::net::conn::Executor ex);
  std::shared_ptr<Client> NewClient(List& list, bool udp, common::net::conn::Executor ex);

  NewClientFunc new_client_;
  NowFunc now_;
  List tcp_;
  List udp_;
};

}  // namespace tarsel::transport::tuic
