#include "hub/executor/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/net/conn/connection_places.h"

namespace tarsel::hub::executor {
namespace {

namespace conn = common::net::conn;

// Connections spread over the engine's single-threaded contexts: while every context holds one,
// a new one goes to a context of its own only after another connection has ended there.
TEST(RuntimeTest, ConnectionsGoToTheContextWithFewestConnections) {
  const conn::Executor shared = EngineExecutor();
  const size_t contexts = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<conn::ConnectionPlace> places;
  for (size_t i = 0; i < contexts; ++i)
    places.push_back(conn::PlaceConnection(shared));
  for (size_t i = 0; i < contexts; ++i) {
    EXPECT_TRUE(places[i].lease != nullptr);
    EXPECT_FALSE(places[i].executor == shared);
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(places[i].executor == places[j].executor) << i << " and " << j;
  }
  const conn::Executor freed = places[1].executor;
  places[1].lease.reset();
  const conn::ConnectionPlace next = conn::PlaceConnection(shared);
  EXPECT_TRUE(next.executor == freed);
}

}  // namespace
}  // namespace tarsel::hub::executor
