#pragma once
// Reading a ClientHello layout from a preset file. The format is line based ('#' starts a
// comment):
//   client <name>                    the browser's client name ("Chrome")
//   version <text>                   its version identifier ("133", "115_PQ")
//   suites <code>...                 cipher suites in hexadecimal, GREASE for a GREASE value
//   compression <hex>                the compression methods
//   session-id yes|no                a 32-byte random legacy session id
//   shuffle yes|no                   the per-connection extension order of Chrome 106 and later
//   extension <name> [<arguments>]   one extension, in wire order
// Extension arguments: code lists (groups, schemes, versions, certificate compression) in
// hexadecimal with GREASE; protocol names for alpn and application_settings; a body in
// hexadecimal for the extensions sent as written; none for those the client fills in.
#include <string>

#include "common/errors/result.h"
#include "component/tls/handshake/hello_layout.h"

namespace tarsel::component::tls::preset {

struct Preset {
  std::string client;
  std::string version;
  handshake::HelloLayout layout;
};

// Errors name the line: "preset line 12: unknown extension foo".
Result<Preset> ParsePreset(const std::string& text);

}  // namespace tarsel::component::tls::preset
