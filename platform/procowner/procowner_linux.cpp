// Linux: the socket's inode from /proc/net/{tcp,tcp6,udp,udp6}, then the process whose file
// descriptors hold "socket:[inode]".
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/procowner/procowner.h"

namespace platform::procowner {

namespace {

// /proc/net prints addresses as the raw 32-bit words of the address in host order, hex.
std::vector<uint8_t> ParseHexAddr(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t w = 0; w + 8 <= hex.size(); w += 8) {
    uint32_t word = static_cast<uint32_t>(std::stoul(hex.substr(w, 8), nullptr, 16));
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  return out;
}

struct Match {
  unsigned long inode = 0;
  uint32_t uid = 0;
};

bool Search(const std::string& file, bool tcp, const std::vector<uint8_t>& want, uint16_t port,
            Match& out) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (tcp && state != "01") continue;  // established
    if (static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)) != port) continue;
    auto have = UnmapAddress(ParseHexAddr(local.substr(0, colon)));
    bool unspecified = std::all_of(have.begin(), have.end(), [](uint8_t b) { return b == 0; });
    if (have != want && !(!tcp && unspecified)) continue;
    out.inode = std::stoul(inode);
    out.uid = static_cast<uint32_t>(std::stoul(uid));
    return true;
  }
  return false;
}

std::string ProcessOfInode(unsigned long inode) {
  std::string needle = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(proc)) {
    if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), ::isdigit)) continue;
    std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (dirent* f = ::readdir(fds)) {
      char target[64];
      std::string link = fd_dir + "/" + f->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      if (needle.compare(0, needle.size(), target, static_cast<size_t>(n)) == 0) {
        char exe[4096];
        std::string exe_link = std::string("/proc/") + e->d_name + "/exe";
        ssize_t m = ::readlink(exe_link.c_str(), exe, sizeof(exe) - 1);
        if (m > 0) found.assign(exe, static_cast<size_t>(m));
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

Owner FindOwner(bool tcp, const std::vector<uint8_t>& ip, uint16_t port) {
  Owner owner;
  auto want = UnmapAddress(ip);
  std::string base = tcp ? "/proc/net/tcp" : "/proc/net/udp";
  Match match;
  // Sockets of either family may carry an IPv4 endpoint (dual-stack sockets list it mapped).
  if (!Search(base, tcp, want, port, match) && !Search(base + "6", tcp, want, port, match)) {
    owner.error = "process not found";
    return owner;
  }
  owner.uid = match.uid;
  owner.path = ProcessOfInode(match.inode);
  if (owner.path.empty()) owner.error = "process not found";
  return owner;
}

}  // namespace platform::procowner
