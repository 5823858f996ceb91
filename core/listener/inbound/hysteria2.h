#pragma once
// The "hysteria2" entries of the "listeners" section: a Hysteria2 server on every address of
// the entry.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "listener/config/shadowsocks_server.h"
#include "listener/hysteria2/listener.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"

namespace tarsel::listener::inbound {

struct Hysteria2Option : config::TlsKeys {  // "certificate" and "private-key" required
  BaseOption Base;
  std::map<std::string, std::string> Users;  // "users": user name -> password
  std::string Obfs;
  std::string ObfsPassword;
  int ObfsMinPacketSize = 0;
  int ObfsMaxPacketSize = 0;
  int MaxIdleTime = 0;
  std::vector<std::string> ALPN;
  std::string Up;
  std::string Down;
  bool IgnoreClientBandwidth = false;
  std::string Masquerade;
  int CWND = 0;
  std::string BBRProfile;
  int UdpMTU = 0;
  config::MuxOption MuxOption;
  hysteria2::Hysteria2RealmOption RealmOpts;
  uint64_t InitialStreamReceiveWindow = 0;
  uint64_t MaxStreamReceiveWindow = 0;
  uint64_t InitialConnectionReceiveWindow = 0;
  uint64_t MaxConnectionReceiveWindow = 0;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const Hysteria2Option& o);

using Hysteria2 = ServerEntry<hysteria2::Listener, hysteria2::Hysteria2Server>;

Result<std::shared_ptr<constant::InboundListener>> NewHysteria2(Hysteria2Option option);

}  // namespace tarsel::listener::inbound
