#pragma once
// One started ZeroTier node with its wire transport and IP link; replaced whole on restart.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "adapter/outbound/zerotier.h"

namespace tarsel::adapter::outbound {

struct ZeroTier::Runtime {
  // Ends the node's, the link's and the transport's tasks.
  std::stop_source stop;
  // Set once, under the adapter's state lock, before the runtime becomes current.
  std::unique_ptr<zt::WireTransport> wire;
  std::unique_ptr<zt::Node> node;
  zt::NodeAddress nodeAddress = 0;
  std::unique_ptr<zt::IPLink> ipLink;
  std::vector<std::thread> workers;

  // Frames dropped on a full queue since the last report.
  std::mutex dropMu;
  uint64_t dropped = 0;
  std::optional<std::chrono::steady_clock::time_point> lastDropReport;

  void startBackgroundTasks() {
    workers.emplace_back([this, token = stop.get_token()] { node->RunBackground(token); });
    workers.emplace_back([this, token = stop.get_token()] { ipLink->RunBackground(token); });
  }

  // Stops everything in order and closes `stack` too when one is given.
  Error close(std::shared_ptr<ZeroTierStack> stack) {
    stop.request_stop();
    if (wire) {
      wire->Close();
      wire->WaitNodeTasks();
    }
    for (std::thread& worker : workers)
      if (worker.joinable()) worker.join();
    if (node) node->Close();
    if (stack) return stack->Close();
    return {};
  }
};

}  // namespace tarsel::adapter::outbound
