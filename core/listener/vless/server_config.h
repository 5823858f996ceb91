#pragma once
// The settings a VLESS listener is started with ("vless" entries of "listeners").
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "listener/config/stream_server.h"

namespace tarsel::listener::vless {

struct VlessUser {
  std::string Username;  // "username"
  std::string UUID;      // "uuid": UUID text, or any text standing for its name-based UUID
  std::string Flow;      // "flow": empty or "xtls-rprx-vision"
};

// "xhttp-config": handed unchanged to the XHTTP server handler.
struct XHTTPConfig {
  std::string Path;
  std::string Host;
  std::string Mode;
  std::string XPaddingBytes;
  bool XPaddingObfsMode = false;
  std::string XPaddingKey;
  std::string XPaddingHeader;
  std::string XPaddingPlacement;
  std::string XPaddingMethod;
  std::string UplinkHTTPMethod;
  std::string SessionPlacement;
  std::string SessionKey;
  std::string SeqPlacement;
  std::string SeqKey;
  std::string UplinkDataPlacement;
  std::string UplinkDataKey;
  std::string UplinkChunkSize;
  bool NoSSEHeader = false;
  std::string ScStreamUpServerSecs;
  std::string ScMaxBufferedPosts;
  std::string ScMaxEachPostBytes;

  static const common::structure::FieldTable& StructureFields();
};

struct VlessServer : config::StreamServerKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<VlessUser> Users;
  std::string Decryption;
  vless::XHTTPConfig XHTTPConfig;
  bool AllowInsecure = false;
};

}  // namespace tarsel::listener::vless
