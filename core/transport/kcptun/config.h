#pragma once
// Config: the settings of a kcptun client or server, one field per option key.
#include <cstdint>
#include <string>

#include "transport/mux/session.h"

namespace tarsel::transport::kcptun {

namespace conn = common::net::conn;
using conn::Task;

// The pass phrase used when none is configured. It is public: anyone can read the traffic of
// a client that keeps it.
inline constexpr char kDefaultKey[] = "we'd a hazyfox";

struct Config {
  std::string Key;
  std::string Crypt;
  std::string Mode;
  int Conn = 0;
  int AutoExpire = 0;
  int ScavengeTTL = 0;
  int MTU = 0;
  int RateLimit = 0;
  int SndWnd = 0;
  int RcvWnd = 0;
  int DataShard = 0;
  int ParityShard = 0;
  int DSCP = 0;
  bool NoComp = false;
  bool AckNodelay = false;
  int NoDelay = 0;
  int Interval = 0;
  int Resend = 0;
  int NoCongestion = 0;
  int SockBuf = 0;
  int SmuxVer = 0;
  int SmuxBuf = 0;
  int FrameSize = 0;
  int StreamBuf = 0;
  int KeepAlive = 0;

  // Puts the defaults in place of zero values, then the mode's timing preset; logs what is
  // doubtful (see the .cpp).
  void FillDefaults();
  // The multiplexer settings both ends use.
  mux::SessionConfig MuxConfig() const;
};

}  // namespace tarsel::transport::kcptun
