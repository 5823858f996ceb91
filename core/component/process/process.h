#pragma once
// Finding the local process that owns a connection's source socket, and the find-process
// mode that decides when the tunnel asks.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>

#include "common/errors/result.h"
#include "constant/metadata.h"

namespace tarsel::component::process {

extern const Error ErrInvalidNetwork;   // "invalid network"
extern const Error ErrNotFound;         // "process not found"
extern const Error ErrPlatformSupport;  // "not support on this platform"

struct ProcessOwner {
  uint32_t uid = 0;
  std::string path;
};

// network "tcp" or "udp"; the source address and port of the connection.
Result<ProcessOwner> FindProcessName(const std::string& network,
                                     const boost::asio::ip::address& srcIP, uint16_t srcPort);

// Application package names exist on mobile systems only.
Result<std::string> FindPackageName(const constant::Metadata& metadata);

enum class FindProcessMode : int32_t { Strict = 0, Always = 1, Off = 2 };

// Reads "strict", "always" or "off" in any case.
Result<FindProcessMode> ParseFindProcessMode(const std::string& text);
std::string String(FindProcessMode mode);

}  // namespace tarsel::component::process
