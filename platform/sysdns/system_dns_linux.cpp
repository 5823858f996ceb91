#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/sysdns/system_dns.h"

namespace platform::sysdns {

namespace {

// An IPv4 or IPv6 address, the latter optionally with a zone after "%".
bool IsAddress(const std::string& text) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  std::string bare = text.substr(0, text.find('%'));
  return inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> BehindSystemdStub(std::vector<std::string> servers,
                                           std::string_view resolved_text) {
  if (servers != std::vector<std::string>{"127.0.0.53"}) return servers;
  auto upstreams = ParseResolvConf(resolved_text);
  return upstreams.empty() ? servers : upstreams;
}

std::vector<std::string> ParseResolvConf(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (auto comment = line.find_first_of("#;"); comment != std::string::npos) line.resize(comment);
    std::istringstream fields(line);
    std::string keyword, server;
    if (!(fields >> keyword >> server) || keyword != "nameserver") continue;
    if (!IsAddress(server)) continue;
    if (std::find(out.begin(), out.end(), server) == out.end()) out.push_back(server);
  }
  return out;
}

ServerList ReadSystemDnsServers() {
  ServerList out;
  // A failed question to the kernel proves nothing about the network: resolv.conf still
  // counts then.
  std::string route_error;
  if (!HasRoutedLink(route_error) && route_error.empty()) return out;
  out.servers = ParseResolvConf(ReadFile("/etc/resolv.conf"));
  if (out.servers == std::vector<std::string>{"127.0.0.53"})
    out.servers = BehindSystemdStub(out.servers, ReadFile("/run/systemd/resolve/resolv.conf"));
  if (out.servers.empty()) out.servers.push_back("127.0.0.1");
  return out;
}

}  // namespace platform::sysdns
