#pragma once
// The settings a ShadowQUIC listener is started with ("shadowquic" entries of "listeners").
#include <cstdint>
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "listener/config/shadowsocks_server.h"

namespace tarsel::listener::shadowquic {

struct ShadowQuicUser {
  std::string Username;
  std::string Password;
  static const common::structure::FieldTable& StructureFields();
};

// Where clients that do not prove a user are sent.
struct ShadowQuicJLSUpstream {
  std::string Addr;  // "host:port"
  std::string SNI;   // empty: the host of Addr when it is a name
  std::string Proxy;
  uint64_t RateLimit = 0;
  static const common::structure::FieldTable& StructureFields();
};

// The settings of a ShadowQUIC server that a "shadowquic" entry holds alike.
struct ShadowQuicKeys {
  std::vector<ShadowQuicUser> Users;
  ShadowQuicJLSUpstream JLSUpstream;
  std::vector<std::string> ALPN;
  std::vector<std::string> QUICVersions;
  bool ZeroRTT = false;
  std::string CongestionController;
  std::string Up;
  std::string Down;
  bool IgnoreClientBandwidth = false;
  int MaxIdleTime = 0;           // milliseconds; 0: 30000
  int MaxDatagramFrameSize = 0;  // 0: 1400
  uint64_t ReceiveWindowConn = 0;
  uint64_t ReceiveWindow = 0;
  bool DisableMTUDiscovery = false;
  int CWND = 0;  // 0: 32
  std::string BBRProfile;
  config::MuxOption MuxOption;
};

struct ShadowQuicServer : ShadowQuicKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
};

}  // namespace tarsel::listener::shadowquic
