#include "helper/service/install/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "helper/service/install/port_holders.h"
#include "helper/service/install/unit_file.h"

namespace helper::service::install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceName = "NerovikHelperService";

int Fail(const std::string& reason) {
  std::fprintf(stderr, "Error: %s\n", reason.c_str());
  return 1;
}

// Replaces `path` with `text` in one step (a file beside it, synced, then renamed), readable by
// everyone and writable by root only, so systemd never reads half a unit.
bool WriteFileAtomically(const fs::path& path, const std::string& text, std::string& error) {
  fs::path temporary = path;
  temporary += ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  bool written = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Stops the service when it runs and waits until systemd no longer reports it active.
bool StopRunningService(const InstallOptions& options) {
  if (options.systemctl({"is-active", "--quiet", kServiceName}) != 0) return true;
  options.systemctl({"stop", kServiceName});
  auto deadline = std::chrono::steady_clock::now() + options.stop_limit;
  while (options.systemctl({"is-active", "--quiet", kServiceName}) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

long ServedUidFromPkexec(const char* pkexec_uid) {
  if (pkexec_uid == nullptr || *pkexec_uid == '\0' || std::strlen(pkexec_uid) > 9) return -1;
  if (std::string(pkexec_uid).find_first_not_of("0123456789") != std::string::npos) return -1;
  long uid = std::atol(pkexec_uid);
  return uid == 0 ? -1 : uid;
}

int InstallHelperService(const InstallOptions& options) {
  if (options.served_uid == 0) return Fail("the helper service cannot be installed for root");
  auto unit = HelperUnitText(options.service_executable, options.served_uid);
  if (!unit) return Fail("the helper's path cannot be written into a unit");
  std::string error;
  if (!WriteFileAtomically(options.unit_directory / kUnitFileName, *unit, error)) {
    return Fail(error);
  }
  if (options.systemctl({"daemon-reload"}) != 0) return Fail("systemctl daemon-reload failed");
  if (!StopRunningService(options)) return Fail("the running helper service did not stop");
  // A helper of an older installation started some other way may still hold the port; no other
  // program on it is touched.
  EndHelpersListeningOn(options.port, options.service_executable, std::chrono::seconds(5));
  if (options.systemctl({"enable", "--now", kServiceName}) != 0) {
    return Fail("systemctl enable --now failed");
  }
  return 0;
}

}  // namespace helper::service::install
