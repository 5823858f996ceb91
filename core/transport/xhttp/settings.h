#pragma once
// The XHTTP settings a configuration names, one record for both ends: the client's
// "xhttp-opts" and the listener's "xhttp-config" derive from it and each decodes the keys it
// accepts, and Config (config.h) adds what is resolved from them. A key an end does not accept
// keeps its default here, as it would in Config.
#include <map>
#include <string>

namespace tarsel::transport::xhttp {

struct Settings {
  std::string Host;
  std::string Path;
  std::string Mode;
  std::map<std::string, std::string> Headers;
  bool NoGRPCHeader = false;
  std::string XPaddingBytes;
  bool XPaddingObfsMode = false;
  std::string XPaddingKey;
  std::string XPaddingHeader;
  std::string XPaddingPlacement;
  std::string XPaddingMethod;
  std::string UplinkHTTPMethod;
  std::string SessionPlacement;
  std::string SessionKey;
  std::string SessionTable;
  std::string SessionLength;
  std::string SeqPlacement;
  std::string SeqKey;
  std::string UplinkDataPlacement;
  std::string UplinkDataKey;
  std::string UplinkChunkSize;
  bool NoSSEHeader = false;
  std::string ScStreamUpServerSecs;
  std::string ScMaxBufferedPosts;
  std::string ScMaxEachPostBytes;
  std::string ScMinPostsIntervalMs;
};

}  // namespace tarsel::transport::xhttp
