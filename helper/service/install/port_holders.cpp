#include "helper/service/install/port_holders.h"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace helper::service::install {

namespace fs = std::filesystem;

namespace {

// The inodes of the listening sockets (state 0A) on `port` in one /proc/net table.
void AddListeningInodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    unsigned long local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    if (local_port == port) inodes.insert(inode);
  }
}

// Running and not yet a zombie.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

}  // namespace

std::vector<pid_t> ListeningProcesses(std::uint16_t port) {
  std::set<std::string> inodes;
  AddListeningInodes("/proc/net/tcp", port, inodes);
  AddListeningInodes("/proc/net/tcp6", port, inodes);
  std::vector<pid_t> pids;
  if (inodes.empty()) return pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec)) {
      std::error_code link_error;
      std::string target = fs::read_symlink(fd.path(), link_error).string();
      if (link_error || target.rfind("socket:[", 0) != 0) continue;
      if (inodes.count(target.substr(8, target.size() - 9)) != 0) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return pids;
}

int EndHelpersListeningOn(std::uint16_t port, const fs::path& helper_executable,
                          std::chrono::milliseconds grace) {
  std::vector<pid_t> ended;
  for (pid_t pid : ListeningProcesses(port)) {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) continue;
    bool same_file = fs::equivalent(program, helper_executable, ec) && !ec;
    if (!same_file && program.filename() != helper_executable.filename()) continue;
    if (::kill(pid, SIGTERM) == 0) ended.push_back(pid);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pid : ended) {
    while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
  return static_cast<int>(ended.size());
}

}  // namespace helper::service::install
