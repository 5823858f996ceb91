#pragma once
// The settings a Shadowsocks listener is started with, and the option blocks that the
// "shadowsocks" entry of the "listeners" section shares with the other protocol entries.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"
#include "listener/config/jls.h"
#include "listener/config/restls.h"
#include "listener/config/shadow_tls.h"

#include "transport/kcptun/config.h"

namespace tarsel::listener::config {

using Json = nlohmann::ordered_json;

// "brutal" of "mux-option": fixed send (up) and receive (down) rates.
struct BrutalOptions {
  bool Enabled = false;  // "enabled"
  std::string Up;        // "up"
  std::string Down;      // "down"
  static const common::structure::FieldTable& StructureFields();
};

// "mux-option": multiplexed sessions inside one stream.
struct MuxOption {
  bool Padding = false;  // "padding"
  BrutalOptions Brutal;  // "brutal"
  static const common::structure::FieldTable& StructureFields();
};

// A layer of which only whether it is switched on is read, so that switching it on fails
// instead of serving without it.
struct LayerSwitch {
  bool Enable = false;  // "enable"
  static const common::structure::FieldTable& StructureFields();
};

// "kcp-tun": streams carried by kcptun over UDP instead of TCP, with the kcptun settings under
// their own keys.
struct KcpTun : transport::kcptun::Config {
  bool Enable = false;  // "enable"
  static const common::structure::FieldTable& StructureFields();
};

// "simple-obfs".
struct SimpleObfs {
  bool Enable = false;  // "enable"
  std::string Mode;     // "mode": "http" or "tls"
  static const common::structure::FieldTable& StructureFields();
};

struct ShadowsocksServer {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::string Password;
  std::string Cipher;
  bool Udp = false;
  config::MuxOption MuxOption;
  config::ShadowTLS ShadowTLS;
  config::ResTLS ResTLS;
  config::JLSConfig JLSConfig;
  config::KcpTun KcpTun;
  config::SimpleObfs SimpleObfs;
};

void to_json(Json& j, const BrutalOptions& o);
void to_json(Json& j, const MuxOption& o);
void to_json(Json& j, const LayerSwitch& o);
void to_json(Json& j, const KcpTun& o);
void to_json(Json& j, const SimpleObfs& o);
void to_json(Json& j, const ShadowsocksServer& o);

}  // namespace tarsel::listener::config
