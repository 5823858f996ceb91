#pragma once
// The settings a Hysteria2 listener is started with ("hysteria2" entries of "listeners").
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/config/tls_keys.h"

namespace tarsel::listener::hysteria2 {

struct Hysteria2RealmOption {
  bool Enable = false;
  std::string ServerURL;
  std::string Token;
  std::string RealmID;
  std::vector<std::string> StunServers;
  std::string SNI;
  bool SkipCertVerify = false;
  std::vector<std::string> ALPN;
  std::string Fingerprint;
  std::string NameCertVerify;
  std::string Certificate;
  std::string PrivateKey;
  std::string Proxy;
  // The "realm-opts" keys of a "hysteria2" entry.
  static const common::structure::FieldTable& StructureFields();
};

// The settings of a Hysteria2 server that a "hysteria2" entry holds alike.
struct Hysteria2Keys : config::TlsKeys {
  std::map<std::string, std::string> Users;  // user name -> password
  std::string Obfs;
  std::string ObfsPassword;
  int ObfsMinPacketSize = 0;
  int ObfsMaxPacketSize = 0;
  std::vector<std::string> ALPN;
  std::string Up;
  std::string Down;
  bool IgnoreClientBandwidth = false;
  std::string Masquerade;
  int CWND = 0;
  std::string BBRProfile;
  int UdpMTU = 0;
  config::MuxOption MuxOption;
  Hysteria2RealmOption RealmOpts;
  uint64_t InitialStreamReceiveWindow = 0;
  uint64_t MaxStreamReceiveWindow = 0;
  uint64_t InitialConnectionReceiveWindow = 0;
  uint64_t MaxConnectionReceiveWindow = 0;
  int MaxIdleTime = 0;
};

struct Hysteria2Server : Hysteria2Keys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
};

}  // namespace tarsel::listener::hysteria2
