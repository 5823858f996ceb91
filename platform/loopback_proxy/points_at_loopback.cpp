#include <algorithm>
#include <cctype>
#include <string>

#include "platform/loopback_proxy/loopback_proxy.h"

namespace platform::loopback_proxy {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "127.a.b.c" with four decimal parts of at most 255.
bool IsIpv4Loopback(std::string_view host) {
  int parts = 0;
  std::string_view rest = host;
  for (;;) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && std::stoi(std::string(part)) != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool IsLoopbackHost(std::string_view host) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower == "[::1]" || IsIpv4Loopback(lower);
}

// One entry: "[protocol=][scheme://]host:port".
bool EntryPointsAt(std::string_view entry, std::uint16_t port) {
  if (std::size_t equals = entry.find('='); equals != std::string_view::npos) {
    entry.remove_prefix(equals + 1);
  }
  if (std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
    entry.remove_prefix(scheme + 3);
  }
  entry = Trim(entry);
  if (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
  std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = entry.substr(0, colon);
  std::string_view port_text = entry.substr(colon + 1);
  if (!AllDigits(port_text) || port_text.size() > 5) return false;
  return std::stoi(std::string(port_text)) == port && IsLoopbackHost(host);
}

}  // namespace

bool PointsAtLoopback(std::string_view proxyServer, std::uint16_t mixedPort) {
  if (mixedPort == 0) return false;
  bool any = false;
  while (!proxyServer.empty()) {
    std::size_t end = proxyServer.find_first_of("; \t");
    std::string_view entry = Trim(proxyServer.substr(0, end));
    proxyServer.remove_prefix(end == std::string_view::npos ? proxyServer.size() : end + 1);
    if (entry.empty()) continue;
    if (!EntryPointsAt(entry, mixedPort)) return false;
    any = true;
  }
  return any;
}

}  // namespace platform::loopback_proxy
