#pragma once
// The operating system's hosts file: which addresses it gives a name. The file is read
// lazily and kept; a lookup more than 5 seconds after the last reading checks the file's
// modification time and size and reads it again when they changed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::component::resolver::hosts {

// How long a reading is trusted before the file is checked again.
inline constexpr std::chrono::seconds kCacheTTL{5};

class HostsFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit HostsFile(std::function<std::string()> path,
                     Clock now = &std::chrono::steady_clock::now);

  // The canonical address texts the file gives `name` (any letter case, with or without a
  // trailing dot), in file order; empty when it has none.
  std::vector<std::string> Lookup(std::string_view name);

 private:
  void readHosts();

  std::mutex mu_;
  std::function<std::string()> path_fn_;
  Clock now_;
  std::map<std::string, std::vector<std::string>, std::less<>> byName_;
  std::string path_;
  std::filesystem::file_time_type mtime_{};
  uintmax_t size_ = 0;
  std::chrono::steady_clock::time_point expire_{};
};

// The system's hosts file (/etc/hosts on Linux, the system directory's on Windows).
std::vector<std::string> LookupStaticHost(std::string_view name);

}  // namespace tarsel::component::resolver::hosts
