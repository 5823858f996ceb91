// A flood of local connections from another program must neither starve the application's own
// calls nor bring the helper down when the connections close.
#include <chrono>
#include <cstdio>

#include "helper/main/helper_e2e_fixture.h"

namespace {

using namespace helper_e2e;

class HelperFloodTest : public HelperE2eTest {
 protected:
  // Idle connections time out while the flood closes them: the timers and the connections'
  // own closing meet on the same sockets.
  std::vector<std::string> HelperEnvironment() override { return {"NV_HELPER_TEST_IDLE_MS=1000"}; }

  // Starts the flood; returns its pid once its connections are open, or -1.
  pid_t StartFlood(int connections, int& opened) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    std::string program = NV_TEST_FLOOD_CLIENT;
    std::string port = std::to_string(port_);
    std::string count = std::to_string(connections);
    char* argv[] = {program.data(), port.data(), count.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      return -1;
    }
    FILE* lines = ::fdopen(out[0], "r");
    if (std::fscanf(lines, "ready %d", &opened) != 1) opened = 0;
    std::fclose(lines);
    return pid;
  }
};

TEST_F(HelperFloodTest, ServesItsCallerThroughAFloodAndSurvivesItsClose) {
  constexpr int kConnections = 2000;
  for (int round = 0; round < 3; ++round) {
    int opened = 0;
    pid_t flood = StartFlood(kConnections, opened);
    ASSERT_GT(flood, 0);
    EXPECT_EQ(opened, kConnections) << "round " << round;

    auto begin = std::chrono::steady_clock::now();
    Answer ping = Call(http::verb::get, "/ping");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    std::printf("round %d: ping answered after %lld ms beside %d flood connections\n", round,
                static_cast<long long>(waited.count()), opened);
    std::fflush(stdout);  // before the next call forks a copy of this process
    EXPECT_EQ(ping.status, 200u) << "round " << round;
    EXPECT_EQ(ping.body, FileSha256(NV_TEST_STAND_IN_CORE));
    // The application gives a ping 2 seconds; leave room for slow sanitizer builds.
    EXPECT_LT(waited, std::chrono::seconds(10)) << "round " << round;

    // Every flood connection closes at once, some as their idle timers expire.
    ::kill(flood, SIGKILL);
    int status = 0;
    ::waitpid(flood, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(HelperRunning()) << "the helper ended in round " << round;
  }
  EXPECT_EQ(Call(http::verb::get, "/ping").status, 200u);
}

}  // namespace
