#pragma once
// Test double of the TCP owner lookup: answers the processes it was given for every connection.

#include <atomic>

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {

class FakeTcpOwnerLookup : public TcpOwnerLookup {
 public:
  explicit FakeTcpOwnerLookup(std::vector<ClientProcess> owners) : owners_(std::move(owners)) {}
  std::vector<std::vector<ClientProcess>> ClientProcesses(
      std::span<const Ipv4Connection> connections) override {
    ++batches;
    return std::vector<std::vector<ClientProcess>>(connections.size(), owners_);
  }
  std::atomic<int> batches = 0;

 private:
  std::vector<ClientProcess> owners_;
};

}  // namespace platform::tcpowner
