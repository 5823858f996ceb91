#pragma once
// The URI template of a CONNECT-IP tunnel (RFC 9484 section 3). The tunnel always asks for
// every address and protocol, so a template with variables (which would name a target or an
// IP protocol) is refused rather than filled in.
#include <string>

#include "common/errors/result.h"

namespace tarsel::transport::masque {

extern const Error ErrFlowForwarding;  // "connect-ip: IP flow forwarding not supported"

struct TunnelUrl {
  std::string scheme;
  std::string authority;     // host and port as written, the scheme's default port left out
  std::string h2_authority;  // host and port, ":443" when none is written
  std::string path;
};

Result<TunnelUrl> ParseTunnelTemplate(const std::string& uri_template);

}  // namespace tarsel::transport::masque
