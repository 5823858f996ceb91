// The NTP service against chronyd (-x: it serves its clock and never sets it), directly and
// through a dante SOCKS5 server as the section's dialer proxy. In the second case chronyd
// answers only 127.0.0.2, dante's outgoing address, so only requests that went through dante
// get a reply.
#include <gtest/gtest.h>

#include <regex>

#include "common/ntp/clock.h"
#include "config/config.h"
#include "hub/executor/executor.h"
#include "hub/executor/ntp_step.h"
#include "ntp/ntp/log_lines_for_test.h"
#include "support/chrony_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::hub::executor {
namespace {

using namespace std::chrono_literals;
using nerovik::testing::ChronyServer;
using nerovik::testing::FreePort;
using nerovik::testing::PeerOptions;
using nerovik::testing::PeerProcess;
using nerovik::testing::SntpAnswers;
using nerovik::testing::TempDir;
using ntp::ntp::testing::NtpLogLines;

// chronyd serves the machine's own clock: the measured offset is tiny and has a direction
// (exactly zero is as good as impossible over a real exchange).
bool HasDirectionLine(NtpLogLines& log) {
  const std::string line = log.WaitFor("System clock is ", 10s);
  return std::regex_match(
      line, std::regex(R"(System clock is (behind|ahead of) NTP time by [0-9.]+(ns|µs|ms|s))"));
}

TEST(NtpInterop, MeasuresAgainstChrony) {
  ChronyServer chrony;
  ASSERT_TRUE(chrony.Ready()) << chrony.Log();
  NtpLogLines log;
  updateNTP({true, "127.0.0.1", chrony.Port(), 30, "", false});
  EXPECT_TRUE(HasDirectionLine(log)) << chrony.Log();
  EXPECT_LT(std::chrono::abs(common::ntp::Offset()), 1s);
  updateNTP({});
}

TEST(NtpInterop, MeasuresThroughADanteDialerProxy) {
  ChronyServer chrony("127.0.0.2");
  ASSERT_TRUE(chrony.Ready()) << chrony.Log();
  ASSERT_FALSE(SntpAnswers("127.0.0.1", chrony.Port(), 500)) << "chronyd answers 127.0.0.1 too";

  TempDir dir("nv-ntp-dante");
  const uint16_t socks_port = FreePort();
  const std::string conf = "logoutput: " + dir.File("danted.log") +
                           "\ninternal: 127.0.0.1 port = " + std::to_string(socks_port) +
                           "\nexternal: 127.0.0.2\nsocksmethod: none\nclientmethod: none\n"
                           "user.privileged: root\nuser.unprivileged: nobody\n"
                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect "
                           "udpassociate udpreply }\n";
  PeerOptions options;
  options.log_file = dir.File("danted.out");
  PeerProcess dante(
      {"danted", "-f", dir.Write("danted.conf", conf), "-N", "1", "-p", dir.File("danted.pid")},
      options);
  ASSERT_TRUE(dante.WaitListening(socks_port)) << dir.Read("danted.out");

  auto cfg = config::Parse("proxies:\n  - {name: dante, type: socks5, server: 127.0.0.1, port: " +
                           std::to_string(socks_port) +
                           ", udp: true}\nntp:\n  enable: true\n  server: 127.0.0.1\n  port: " +
                           std::to_string(chrony.Port()) + "\n  dialer-proxy: dante\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  NtpLogLines log;
  EXPECT_FALSE(ApplyConfig(**cfg, true));
  EXPECT_TRUE(HasDirectionLine(log)) << dir.Read("danted.log");
  EXPECT_LT(std::chrono::abs(common::ntp::Offset()), 1s);
  updateNTP({});
}

}  // namespace
}  // namespace tarsel::hub::executor
