#include "helper/service/hub/caller_check_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace helper::service::hub {
namespace {

using platform::tcpowner::ClientProcess;
using platform::tcpowner::Ipv4Connection;

// A lookup whose first scan waits until the test lets it go, and that answers the test program
// as the owner of every connection whose client port is even.
class GatedLookup : public platform::tcpowner::TcpOwnerLookup {
 public:
  std::vector<std::vector<ClientProcess>> ClientProcesses(
      std::span<const Ipv4Connection> connections) override {
    if (batch_sizes.empty()) {
      entered.count_down();
      release.wait();
    }
    batch_sizes.push_back(connections.size());
    std::vector<std::vector<ClientProcess>> owners;
    for (const auto& c : connections) {
      owners.push_back({});
      if (c.client.port % 2 == 0) owners.back().push_back({"/proc/self/exe", "1000"});
    }
    return owners;
  }
  std::latch entered{1};
  std::latch release{1};
  std::vector<std::size_t> batch_sizes;  // only the queue's thread touches it
};

// Checks that arrive while a scan runs are all answered by the next one, each with its own
// result.
TEST(CallerCheckQueueTest, AnswersWaitingChecksTogether) {
  auto lookup = std::make_unique<GatedLookup>();
  GatedLookup* gated = lookup.get();
  CallerCheck check(
      "/proc/self/exe", [] { return "1000"; }, std::move(lookup));
  std::vector<std::promise<bool>> answers(101);
  std::vector<std::future<bool>> results;
  for (auto& answer : answers)
    results.push_back(answer.get_future());
  CallerCheckQueue queue(check);
  for (std::uint16_t port = 0; port < answers.size(); ++port) {
    queue.Submit({{0x7f000001, port}, {0x7f000001, 47890}},
                 [&answers, port](bool allowed) { answers[port].set_value(allowed); });
    if (port == 0) gated->entered.wait();  // the first check is in its scan
  }
  gated->release.count_down();
  for (std::uint16_t port = 0; port < answers.size(); ++port) {
    EXPECT_EQ(results[port].get(), port % 2 == 0) << port;
  }
  EXPECT_EQ(gated->batch_sizes, (std::vector<std::size_t>{1, 100}));
}

}  // namespace
}  // namespace helper::service::hub
