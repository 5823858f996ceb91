// The network names of the V2-family entries and the layers they stand for.
#include "adapter/outbound/stream_network.h"

#include <gtest/gtest.h>

namespace tarsel::adapter::outbound {
namespace {

TEST(StreamNetworkTest, NamesChooseTheirLayerAndTheRestIsThePlainStream) {
  const std::pair<std::string, StreamNetwork> cases[] = {
      {"ws", StreamNetwork::kWebSocket}, {"http", StreamNetwork::kHTTP},
      {"h2", StreamNetwork::kHTTP2},     {"grpc", StreamNetwork::kGRPC},
      {"xhttp", StreamNetwork::kXHTTP},  {"tcp", StreamNetwork::kTCP},
      {"", StreamNetwork::kTCP},         {"WS", StreamNetwork::kTCP},
      {"quic", StreamNetwork::kTCP},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(StreamNetworkNamed(name), want) << '"' << name << '"';
}

}  // namespace
}  // namespace tarsel::adapter::outbound
