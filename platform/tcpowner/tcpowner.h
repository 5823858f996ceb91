#pragma once
// Which programs, run by which users, hold the other end of a loopback TCP connection, so that a
// local server can tell who is calling it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::tcpowner {

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7f000001
  std::uint16_t port = 0;
};

// A connection as its server sees it: the client's end and its own.
struct Ipv4Connection {
  Ipv4Endpoint client;
  Ipv4Endpoint server;
};

// One process that holds a client socket.
struct ClientProcess {
  // Comparable with std::filesystem::equivalent (on Linux the /proc/<pid>/exe link).
  std::filesystem::path executable;
  // Who runs it. Linux: the uid in decimal, empty unless its real, effective and file-system
  // uids are the same. Windows: the SID of its token's user ("S-1-5-21-..."), empty when unknown.
  std::string user;
};

class TcpOwnerLookup {
 public:
  virtual ~TcpOwnerLookup() = default;
  // For each connection, in order: every process that holds its client socket; empty when the
  // connection or its owners cannot be found. One pass over the system's tables answers the
  // whole batch, so many connections cost about as much as one.
  virtual std::vector<std::vector<ClientProcess>> ClientProcesses(
      std::span<const Ipv4Connection> connections) = 0;
};

// Linux: the socket inodes from /proc/net/tcp, their owners from /proc/<pid>/fd. Windows: the
// TCP owner table, the owner's image path and its token's user.
std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup();

#ifdef _WIN32
// The SID text of the user logged on at the physical console, empty when nobody is.
std::string ConsoleSessionUser();
#endif

}  // namespace platform::tcpowner
