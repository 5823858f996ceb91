/*
 * Answers name lookups from a hosts file through a table held in memory. Each lookup takes the
 * lock, lets readHosts decide whether the table is still good, and then searches it under the same
 * normalised key that parsing used: lower case, with a trailing dot if the name contains any dot.
 * Reading builds a separate table and swaps it in at the end, so a failed open can leave the old
 * one in place.
 */
#include "component/resolver/hosts/hosts.h"

#include <cerrno>
#include <cstdio>

#include <boost/asio/ip/address.hpp>

#include "platform/hostsfile/hosts_path.h"

namespace tarsel::component::resolver::hosts {
namespace {

constexpr size_t kLineBuffer = 65536;

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A name with a dot gets a trailing one; a name without any dot stays as it is.
std::string AbsDomainName(std::string name) {
  // The search for a dot comes first, so back() is not called on an empty name.
  if (name.find('.') != std::string::npos && name.back() != '.') name.push_back('.');
  return name;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::string_view(" \r\t\n").find(line[i]) != std::string_view::npos)
      ++i;
    size_t start = i;
    while (i < line.size() && std::string_view(" \r\t\n").find(line[i]) == std::string_view::npos)
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

HostsFile::HostsFile(std::function<std::string()> path, Clock now)
    : path_fn_(std::move(path)), now_(std::move(now)) {}

void HostsFile::readHosts() {
  const auto now = now_();
  const std::string path = path_fn_();
  // An empty table is not trusted for the cache period, so a file that appears later is noticed at
  // the next lookup.
  if (now < expire_ && path == path_ && !byName_.empty()) return;

  // Time and size are taken before the file is opened. A write during the reading then normally
  // differs from the stored stamp and causes another reading after expiry.
  std::error_code time_ec, size_ec;
  auto mtime = std::filesystem::last_write_time(path, time_ec);
  auto size = std::filesystem::file_size(path, size_ec);
  const bool stat_ok = !time_ec && !size_ec;
  if (stat_ok && path == path_ && mtime == mtime_ && size == size_) {
    expire_ = now + kCacheTTL;
    return;
  }

  std::map<std::string, std::vector<std::string>, std::less<>> table;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    // A missing or forbidden file counts as an empty one and replaces the table. On other errors
    // the expiry is not extended either, so once it has passed each lookup tries again.
    if (errno != ENOENT && errno != EACCES && errno != EPERM) return;  // keep the old cache
  } else {
    std::string line;
    bool more = true;
    while (more) {
      line.clear();
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
      more = c != EOF;
      // The entries gathered before the long line are kept; that line and what follows are not
      // parsed.
      if (line.size() >= kLineBuffer) break;  // an over-long line ends the reading
      if (!more && line.empty()) break;
      std::string_view text(line);
      if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
      auto fields = Fields(text);
      if (fields.size() < 2) continue;
      boost::system::error_code ec;
      auto addr = boost::asio::ip::make_address(std::string(fields[0]), ec);
      if (ec) continue;
      const std::string canonical = addr.to_string();
      for (size_t i = 1; i < fields.size(); ++i) {
        // A name repeated on several lines collects its addresses in file order, duplicates
        // included.
        table[AbsDomainName(LowerASCII(fields[i]))].push_back(canonical);
      }
    }
    std::fclose(file);
  }
  byName_ = std::move(table);
  path_ = path;
  mtime_ = stat_ok ? mtime : std::filesystem::file_time_type{};
  size_ = stat_ok ? size : 0;
  expire_ = now + kCacheTTL;
}

std::vector<std::string> HostsFile::Lookup(std::string_view name) {
  std::lock_guard guard(mu_);
  readHosts();
  if (byName_.empty() || name.empty()) return {};
  auto it = byName_.find(AbsDomainName(LowerASCII(name)));
  if (it == byName_.end()) return {};
  // Returns a copy, since the table may be replaced once the lock is released.
  return it->second;
}

std::vector<std::string> LookupStaticHost(std::string_view name) {
  // One instance serves the whole process, so callers share its cache and lock.
  static HostsFile system_hosts([] { return platform::hostsfile::HostsPath(); });
  return system_hosts.Lookup(name);
}

}  // namespace tarsel::component::resolver::hosts
