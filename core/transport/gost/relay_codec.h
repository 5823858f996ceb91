#pragma once
// The GOST relay protocol's messages. A request is a 4-byte head (version 1, command, the
// features' total length) and features (type, 2-byte length, data): the user, the target
// address (absent in forward mode) and the network. The reply is version, status and
// features, which are skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::gost {

inline constexpr uint8_t kRelayVersion = 0x01;
inline constexpr uint8_t kCommandConnect = 0x01;
inline constexpr uint8_t kCommandUDP = 0x81;
inline constexpr uint16_t kNetworkTCP = 0x0000;
inline constexpr uint16_t kNetworkUDP = 0x0001;

// The address feature's data for "host:port": 01 and 4 bytes for IPv4 (also IPv4-mapped), 04
// and 16 bytes for other IPs, 03, a length and the name otherwise; then the port.
Result<std::vector<uint8_t>> EncodeRelayAddr(const std::string& destination);

// The request as its segments, each sent with a write of its own: the head, then each feature.
// `destination` empty: no address feature.
Result<std::vector<std::vector<uint8_t>>> BuildRelayRequest(uint8_t command,
                                                            const std::string& destination,
                                                            uint16_t network,
                                                            const std::string& username,
                                                            const std::string& password);

// "success", "bad request", ... "unknown".
std::string RelayStatusText(uint8_t status);

// Reads the reply; fails on another version or a status other than success.
common::net::conn::Task<Error> ReadRelayConnectResponse(common::net::conn::Conn& c);

// Writes the request's segments in order.
common::net::conn::Task<Error> WriteRelayRequest(common::net::conn::Conn& c, uint8_t command,
                                                 const std::string& destination, uint16_t network,
                                                 const std::string& username,
                                                 const std::string& password);

}  // namespace tarsel::transport::gost
