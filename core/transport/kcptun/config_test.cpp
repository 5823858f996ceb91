// The defaults and mode presets of the settings, and the multiplexer settings made from them.
#include "transport/kcptun/config.h"

#include <gtest/gtest.h>

#include "transport/kcptun/packet_crypt.h"

namespace tarsel::transport::kcptun {
namespace {

// An untouched Config ends up with the fast preset, since the empty Mode is filled in before the
// preset table is searched. That is why Interval is 30 here and not its own default of 50.
TEST(KcptunConfig, EmptyConfigGetsDefaults) {
  Config c;
  c.FillDefaults();
  EXPECT_EQ(c.Key, "we'd a hazyfox");
  EXPECT_EQ(c.Crypt, "aes");
  EXPECT_EQ(c.Mode, "fast");
  EXPECT_EQ(std::make_tuple(c.NoDelay, c.Interval, c.Resend, c.NoCongestion),
            std::make_tuple(0, 30, 2, 1));
  EXPECT_EQ(c.Conn, 1);
  EXPECT_EQ(c.MTU, 1350);
  EXPECT_EQ(c.SndWnd, 128);
  EXPECT_EQ(c.RcvWnd, 512);
  EXPECT_EQ(c.DataShard, 10);
  EXPECT_EQ(c.ParityShard, 3);
  EXPECT_EQ(c.ScavengeTTL, 600);
  const mux::SessionConfig m = c.MuxConfig();
  EXPECT_EQ(m.framing, mux::Framing::kSmuxV1);
  EXPECT_EQ(m.max_frame, 8192u);
  EXPECT_EQ(m.session_buffer, 4194304u);
  EXPECT_EQ(m.stream_window, 2097152u);
}

// Each row gives settings before FillDefaults and the values wanted after it. In the fast3 row the
// preset's 10 replaces Interval 70, while the manual rows match no preset: Interval 0 becomes 50
// and 15 stays. SmuxVer 3 is cut to 2, and a keepalive of 40 gives a timeout of 120.
TEST(KcptunConfig, ModesAndLimits) {
  struct Case {
    std::string mode;
    int nodelay, interval, smuxver, keepalive;
    int want_nodelay, want_interval, want_smuxver;
    std::chrono::seconds want_keepalive, want_timeout;
  };
  const Case cases[] = {
      {"fast3", 0, 70, 0, 0, 1, 10, 1, std::chrono::seconds(10), std::chrono::seconds(30)},
      {"fast2", 0, 0, 2, 0, 1, 20, 2, std::chrono::seconds(10), std::chrono::seconds(30)},
      {"normal", 1, 0, 0, 40, 0, 40, 1, std::chrono::seconds(40), std::chrono::seconds(120)},
      {"manual", 1, 0, 3, 0, 1, 50, 2, std::chrono::seconds(10), std::chrono::seconds(30)},
      {"manual", 0, 15, 0, 30, 0, 15, 1, std::chrono::seconds(30), std::chrono::seconds(90)},
  };
  for (const Case& k : cases) {
    Config c;
    c.Mode = k.mode;
    c.NoDelay = k.nodelay;
    c.Interval = k.interval;
    c.SmuxVer = k.smuxver;
    c.KeepAlive = k.keepalive;
    c.FillDefaults();
    EXPECT_EQ(c.NoDelay, k.want_nodelay) << k.mode;
    EXPECT_EQ(c.Interval, k.want_interval) << k.mode;
    EXPECT_EQ(c.SmuxVer, k.want_smuxver) << k.mode;
    const mux::SessionConfig m = c.MuxConfig();
    EXPECT_EQ(m.keepalive_interval, k.want_keepalive) << k.mode;
    EXPECT_EQ(m.keepalive_timeout, k.want_timeout) << k.mode;
  }
}

// The name is passed as a variable because the call rewrites it: an unknown cipher comes back as
// "aes", whereas "null" yields no cipher object.
TEST(KcptunConfig, UnknownCipherIsAes) {
  std::string crypt = "sm4";
  EXPECT_NE(NewPacketCrypt(crypt, "k"), nullptr);
  EXPECT_EQ(crypt, "aes");
  crypt = "null";
  EXPECT_EQ(NewPacketCrypt(crypt, "k"), nullptr);
}

}  // namespace
}  // namespace tarsel::transport::kcptun
