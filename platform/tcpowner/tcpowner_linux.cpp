#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {
namespace {

// /proc/net/tcp writes an IPv4 address as the hex of its in-memory (network order) bytes read
// as a native integer: on little-endian 127.0.0.1 is "0100007F".
std::uint32_t ProcAddress(std::uint32_t host_order) {
  std::uint32_t network = __builtin_bswap32(host_order);
  if constexpr (std::endian::native == std::endian::big) network = host_order;
  return network;
}

bool SameEndpoint(unsigned proc_address, unsigned proc_port, Ipv4Endpoint endpoint) {
  return proc_address == ProcAddress(endpoint.address) && proc_port == endpoint.port;
}

// The socket inode of each connection, in order ("" when the table does not list it).
std::vector<std::string> SocketInodes(std::span<const Ipv4Connection> connections) {
  std::vector<std::string> inodes(connections.size());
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
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (SameEndpoint(local_addr, local_port, connections[i].client) &&
          SameEndpoint(remote_addr, remote_port, connections[i].server) &&
          std::strcmp(inode, "0") != 0) {
        inodes[i] = inode;
      }
    }
  }
  return inodes;
}

// The uid in decimal when the real, effective and file-system uids agree, else "".
std::string ProcessUser(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    std::string real, effective, saved, filesystem;
    ids >> real >> effective >> saved >> filesystem;
    if (!real.empty() && real == effective && real == filesystem) return real;
    return {};
  }
  return {};
}

bool IsPid(const char* name) {
  return *name != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
}

class ProcTcpOwnerLookup : public TcpOwnerLookup {
 public:
  std::vector<std::vector<ClientProcess>> ClientProcesses(
      std::span<const Ipv4Connection> connections) override {
    std::vector<std::vector<ClientProcess>> owners(connections.size());
    std::vector<std::string> inodes = SocketInodes(connections);
    // "socket:[inode]" -> the connections whose client socket that is.
    std::map<std::string, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < inodes.size(); ++i) {
      if (!inodes[i].empty()) wanted["socket:[" + inodes[i] + "]"].push_back(i);
    }
    if (wanted.empty()) return owners;

    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return owners;
    while (dirent* process = ::readdir(proc)) {
      if (!IsPid(process->d_name)) continue;
      const std::string pid = process->d_name;
      const std::string fd_dir = "/proc/" + pid + "/fd";
      DIR* fds = ::opendir(fd_dir.c_str());
      if (fds == nullptr) continue;
      // Connections this process holds, each listed once however many descriptors it has.
      std::vector<std::size_t> held;
      while (dirent* fd = ::readdir(fds)) {
        char target[64];
        ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        auto it = wanted.find(std::string(target, static_cast<std::size_t>(n)));
        if (it == wanted.end()) continue;
        for (std::size_t i : it->second) {
          if (std::find(held.begin(), held.end(), i) == held.end()) held.push_back(i);
        }
      }
      ::closedir(fds);
      if (held.empty()) continue;
      ClientProcess owner{"/proc/" + pid + "/exe", ProcessUser(pid)};
      for (std::size_t i : held)
        owners[i].push_back(owner);
    }
    ::closedir(proc);
    return owners;
  }
};

}  // namespace

std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup() {
  return std::make_unique<ProcTcpOwnerLookup>();
}

}  // namespace platform::tcpowner
