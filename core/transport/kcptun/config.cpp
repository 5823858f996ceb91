/*
 * Turns a partly filled set of options into a complete one, then derives the multiplexer settings
 * from it. FillDefaults has to run before MuxConfig, which casts and copies the numbers as they
 * stand, zeros included.
 */
#include "transport/kcptun/config.h"

#include "log/log.h"

namespace tarsel::transport::kcptun {

namespace {

// Zero or empty counts as unset, so an explicit 0 cannot be told from a missing value: DataShard 0
// becomes 10.
template <class T>
void DefaultTo(T& field, T value) {
  if (field == T{}) field = value;
}

struct ModePreset {
  const char* name;
  int no_delay;
  int interval;
  int resend;
  int no_congestion;
};

constexpr ModePreset kModePresets[] = {
    {"normal", 0, 40, 2, 1},
    {"fast", 0, 30, 2, 1},
    {"fast2", 1, 20, 2, 1},
    {"fast3", 1, 10, 2, 1},
};

}  // namespace

void Config::FillDefaults() {
  if (Key.empty()) {
    Key = kDefaultKey;
    log::Warnln("kcptun: no key set, the built-in one is used; it is public and protects nothing");
  }
  DefaultTo(Crypt, std::string("aes"));
  DefaultTo(Mode, std::string("fast"));
  DefaultTo(Conn, 1);
  DefaultTo(ScavengeTTL, 600);
  DefaultTo(MTU, 1350);
  DefaultTo(SndWnd, 128);
  DefaultTo(RcvWnd, 512);
  DefaultTo(DataShard, 10);
  DefaultTo(ParityShard, 3);
  DefaultTo(Interval, 50);
  DefaultTo(SockBuf, 4194304);
  DefaultTo(SmuxVer, 1);
  DefaultTo(SmuxBuf, 4194304);
  DefaultTo(FrameSize, 8192);
  DefaultTo(StreamBuf, 2097152);
  DefaultTo(KeepAlive, 10);
  // A matching preset overwrites all four timing fields, even ones set by hand; another mode name
  // leaves them, so Interval 15 with "manual" stays 15.
  for (const ModePreset& p : kModePresets) {
    if (Mode == p.name) {
      NoDelay = p.no_delay;
      Interval = p.interval;
      Resend = p.resend;
      NoCongestion = p.no_congestion;
    }
  }
  if (SmuxVer > 2) {
    log::Warnln("unsupported smux version: %d", SmuxVer);
    SmuxVer = 2;
  }
  if (AutoExpire != 0 && ScavengeTTL > AutoExpire) {
    log::Warnln(
        "WARNING: scavengettl is bigger than autoexpire, connections may race hard to use "
        "bandwidth.");
    log::Warnln("Try limiting scavengettl to a smaller value.");
  }
}

mux::SessionConfig Config::MuxConfig() const {
  mux::SessionConfig c;
  c.framing = SmuxVer >= 2 ? mux::Framing::kSmuxV2 : mux::Framing::kSmuxV1;
  c.session_buffer = static_cast<size_t>(SmuxBuf);
  c.stream_window = static_cast<uint32_t>(StreamBuf);
  c.max_frame = static_cast<size_t>(FrameSize);
  c.keepalive_interval = std::chrono::seconds(KeepAlive);
  // Three intervals, but at least 30 seconds: 10 gives 30, 40 gives 120.
  c.keepalive_timeout = std::chrono::seconds(KeepAlive >= 30 ? 3 * KeepAlive : 30);
  return c;
}

}  // namespace tarsel::transport::kcptun
