#include <bit>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {
namespace {

namespace fs = std::filesystem;

// /proc/net/tcp writes an IPv4 address as the hex of its in-memory (network order) bytes read
// as a native integer: on little-endian 127.0.0.1 is "0100007F".
std::uint32_t ProcAddress(std::uint32_t host_order) {
  std::uint32_t network = __builtin_bswap32(host_order);
  if constexpr (std::endian::native == std::endian::big) network = host_order;
  return network;
}

std::string SocketInode(Ipv4Endpoint client, Ipv4Endpoint server) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    unsigned local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0;
    char inode[32] = {};
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %*d %*d %31s",
                    &local_addr, &local_port, &remote_addr, &remote_port, inode) != 5) {
      continue;
    }
    if (local_addr == ProcAddress(client.address) && local_port == client.port &&
        remote_addr == ProcAddress(server.address) && remote_port == server.port) {
      return inode;
    }
  }
  return {};
}

class ProcTcpOwnerLookup : public TcpOwnerLookup {
 public:
  std::vector<fs::path> ClientExecutables(Ipv4Endpoint client, Ipv4Endpoint server) override {
    std::vector<fs::path> owners;
    std::string inode = SocketInode(client, server);
    if (inode.empty() || inode == "0") return owners;
    const std::string wanted = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      const std::string pid = proc.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code fd_ec;
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec) == wanted) {
          owners.push_back(proc.path() / "exe");
          break;
        }
      }
    }
    return owners;
  }
};

}  // namespace

std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup() {
  return std::make_unique<ProcTcpOwnerLookup>();
}

}  // namespace platform::tcpowner
