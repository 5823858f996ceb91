#pragma once
// Which programs hold the other end of a loopback TCP connection, so that a local server can
// tell which program is calling it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::tcpowner {

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7f000001
  std::uint16_t port = 0;
};

class TcpOwnerLookup {
 public:
  virtual ~TcpOwnerLookup() = default;
  // The executables of every process that holds the client socket of the IPv4 connection
  // client -> server; empty when the connection or its owners cannot be found. The paths can be
  // compared with std::filesystem::equivalent (on Linux they are the /proc/<pid>/exe links).
  virtual std::vector<std::filesystem::path> ClientExecutables(Ipv4Endpoint client,
                                                               Ipv4Endpoint server) = 0;
};

// Linux: the socket inode from /proc/net/tcp, its owners from /proc/<pid>/fd. Windows: the TCP
// owner table and the owner's image path.
std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup();

}  // namespace platform::tcpowner
