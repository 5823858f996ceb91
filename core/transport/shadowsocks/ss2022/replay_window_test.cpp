/*
 * Feeds id sequences to a fresh ReplayWindow and checks each answer, covering repeats, reordering,
 * jumps, reused words and the largest id.
 */
#include "transport/shadowsocks/ss2022/replay_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarsel::transport::shadowsocks::ss2022 {
namespace {

TEST(ReplayWindow, TakesEachIdOnceAndForgetsOnlyWhatFellBehind) {
  struct Step {
    uint64_t id;
    bool accepted;
  };
  // Refusal by age starts at 1024 - 64 = 960: with 2000 as the newest, 1041 is 959 behind and
  // taken, while 1040 is 960 behind and refused. In the reuse case, ids 10 and 1034 share a word,
  // being 16 words apart.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"in order, then a repeat", {{0, true}, {1, true}, {2, true}, {1, false}, {2, false}}},
      {"out of order within the window", {{5, true}, {3, true}, {4, true}, {3, false}, {6, true}}},
      {"a jump clears the words it passes",
       {{1, true}, {5000, true}, {5000 - 64, true}, {5000 - 64, false}, {1, false}}},
      {"too old to tell", {{2000, true}, {2000 - 959, true}, {2000 - 960, false}, {0, false}}},
      // A word reused after the window moved on must not remember the ids it held before.
      {"slots reused", {{10, true}, {10 + 1024, true}, {10 + 2048, true}, {10 + 2048 - 64, true}}},
      {"the largest id", {{UINT64_MAX, true}, {UINT64_MAX, false}, {UINT64_MAX - 1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayWindow w;
    for (const auto& s : c.steps)
      EXPECT_EQ(w.Accept(s.id), s.accepted) << "id " << s.id;
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::ss2022
