#pragma once
// The "restls" camouflage of the Shadowsocks plug-ins ("plugin-opts") and of Snell
// ("obfs-opts" with mode "restls"). Its settings are read and checked, then the entry is refused:
// this build has no Restls handshake, and plain TLS in its place would not reach the server.
#include <map>
#include <string>

#include "common/errors/errors.h"
#include "common/structure/decoder.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {

struct RestlsPluginOption {
  std::string Host;         // required
  std::string Password;     // required
  std::string VersionHint;  // required
  std::string RestlsScript;
  std::string Fingerprint;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  bool ForceTLS12 = false;

  static const common::structure::FieldTable& StructureFields();
};

// "<kind> <addr> initialize restls-plugin error: " and the decoder's, the settings' or the pin's
// error, else "restls: protocol not supported by this build".
Error RestlsPluginError(const std::string& kind, const std::string& addr,
                        const std::map<std::string, common::structure::Value>& opts,
                        const std::string& client_fingerprint);

}  // namespace tarsel::adapter::outbound
