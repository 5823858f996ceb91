/*
 * Checks how the server address is put together, and that a disabled section really ends a running
 * service, using a local fake SNTP server and the captured log lines.
 */
#include "hub/executor/ntp_step.h"

#include <gtest/gtest.h>

#include "common/ntp/clock.h"
#include "ntp/ntp/fake_server_for_test.h"
#include "ntp/ntp/log_lines_for_test.h"

namespace tarsel::hub::executor {
namespace {

using namespace std::chrono_literals;

TEST(NtpStep, TheServerAndPortMakeTheAddress) {
  const struct {
    const char* server;
    int64_t port;
    const char* address;
  } cases[] = {
      {"2001:db8::1", 123, "[2001:db8::1]:123"},
      {"time.example.org", 123, "time.example.org:123"},
      {"127.0.0.1", 11123, "127.0.0.1:11123"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NTPServerAddress(c.server, c.port), c.address) << c.server;
}

TEST(NtpStep, ADisabledSectionStopsTheRunningService) {
  ntp::ntp::testing::FakeSntpServer server(2s);
  ntp::ntp::testing::NtpLogLines log;
  updateNTP({true, "127.0.0.1", server.Port(), 30, "", false});
  // Waiting for this line ensures a measurement has finished before the offset is read. The fake
  // server is set up with 2s, so a bound of 1s leaves room for delays.
  ASSERT_NE(log.WaitFor("System clock is behind NTP time by "), "");
  EXPECT_GT(common::ntp::Offset(), 1s);

  updateNTP({false, "127.0.0.1", server.Port(), 30, "", false});
  EXPECT_NE(log.WaitFor("NTP service stop"), "");
  EXPECT_EQ(common::ntp::Offset(), 0ns);
  // The count is taken after the stop was logged; an unchanged count 300 ms later shows no further
  // requests in that time.
  const int requests = server.Requests();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.Requests(), requests);
}

}  // namespace
}  // namespace tarsel::hub::executor
