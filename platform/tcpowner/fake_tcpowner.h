#pragma once
// Test double of the TCP owner lookup: answers the executables it was given.

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {

class FakeTcpOwnerLookup : public TcpOwnerLookup {
 public:
  explicit FakeTcpOwnerLookup(std::vector<std::filesystem::path> owners)
      : owners_(std::move(owners)) {}
  std::vector<std::filesystem::path> ClientExecutables(Ipv4Endpoint, Ipv4Endpoint) override {
    return owners_;
  }

 private:
  std::vector<std::filesystem::path> owners_;
};

}  // namespace platform::tcpowner
