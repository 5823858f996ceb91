// The network names of the V2-family entries and the layers they stand for.
#include "adapter/outbound/stream_network.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;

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

TEST(StreamNetworkTest, OnlyTheLayeredNetworksWrapTheStream) {
  struct Case {
    StreamNetwork network;
    bool wrapped;
  };
  const Case cases[] = {{StreamNetwork::kTCP, false},
                        {StreamNetwork::kGRPC, false},
                        {StreamNetwork::kXHTTP, false},
                        {StreamNetwork::kHTTP, true}};
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    auto [client, server] = common::net::deadline::Pipe(ioc.get_executor());
    StreamLayerSettings settings;
    settings.http.Method = "GET";
    settings.http.Host = "example.com";
    Result<nc::ConnPtr> got = nc::RunTask(
        ioc,
        StreamNetworkLayers(c.network, context::cancel::Context::Background(), client, settings));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got != client, c.wrapped) << int(c.network);
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
