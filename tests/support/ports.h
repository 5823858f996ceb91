#pragma once
// Loopback ports for peers started by tests, and waiting until a peer listens.
#include <chrono>
#include <cstdint>
#include <string>

namespace nerovik::testing {

// A port that was free on 127.0.0.1 for TCP (and for UDP too) when asked.
uint16_t FreePort();

// Waits until something accepts TCP connections on 127.0.0.1:port. The limit is generous: a
// peer starts slowly when many test processes share two cores.
bool WaitTcpListening(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));
// The same on host:port (an IP address).
bool WaitTcpListening(const std::string& host, uint16_t port,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace nerovik::testing
