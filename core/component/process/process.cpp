#include "component/process/process.h"

#include <algorithm>
#include <cctype>

#include "platform/procowner/procowner.h"

namespace tarsel::component::process {

const Error ErrInvalidNetwork = Error::New("invalid network");
const Error ErrNotFound = Error::New("process not found");
const Error ErrPlatformSupport = Error::New("not support on this platform");

Result<ProcessOwner> FindProcessName(const std::string& network,
                                     const boost::asio::ip::address& srcIP, uint16_t srcPort) {
  if (network != "tcp" && network != "udp") return ErrInvalidNetwork;
  std::vector<uint8_t> ip;
  if (srcIP.is_v4()) {
    auto b = srcIP.to_v4().to_bytes();
    ip.assign(b.begin(), b.end());
  } else {
    auto b = srcIP.to_v6().to_bytes();
    ip.assign(b.begin(), b.end());
  }
  auto owner = platform::procowner::FindOwner(network == "tcp", ip, srcPort);
  if (!owner.error.empty()) {
    if (owner.error == "process not found") return ErrNotFound;
    return Error::New(owner.error);
  }
  return ProcessOwner{owner.uid, owner.path};
}

Result<std::string> FindPackageName(const constant::Metadata&) {
  return ErrPlatformSupport;
}

Result<FindProcessMode> ParseFindProcessMode(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "strict") return FindProcessMode::Strict;
  if (lower == "always") return FindProcessMode::Always;
  if (lower == "off") return FindProcessMode::Off;
  return Error::New("invalid find process mode");
}

std::string String(FindProcessMode mode) {
  switch (mode) {
    case FindProcessMode::Always:
      return "always";
    case FindProcessMode::Off:
      return "off";
    default:
      return "strict";
  }
}

}  // namespace tarsel::component::process
