#include "component/updater/core_updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "component/http/client.h"
#include "component/updater/fetch/http_download.h"
#include "component/updater/unpack/archive_unpack.h"
#include "component/updater/update_signature.h"
#include "constant/version.h"
#include "log/log.h"
#include "platform/filereplace/move_file.h"

namespace tarsel::component::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kVersionTimeout{5};
constexpr std::chrono::seconds kPackageTimeout{90};
constexpr int64_t kMaxPackage = 33554432;
constexpr int64_t kMaxVersionText = 4096;
constexpr int64_t kMaxSignature = 4096;

std::string ReleaseRepository() {
#ifdef NV_TEST_SEAMS
  // Tests publish releases on a server of their own.
  if (const char* url = std::getenv("NV_TEST_RELEASE_URL"); url && *url) return url;
#endif
  return "https://github.com/nerovik/tarsel";
}

struct Channel {
  std::string base_url;
  std::string version_url;
};

Channel ChooseChannel(const std::string& requested) {
  std::string name = requested;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name != "alpha" && name != "release") {
    name = constant::kVersion.starts_with("alpha") ? "alpha" : "release";
  }
  const std::string base =
      ReleaseRepository() +
      (name == "alpha" ? "/releases/download/Prerelease-Alpha/" : "/releases/latest/download/");
  return {base, base + "version.txt"};
}

Error SystemError(const std::string& step, const std::string& path) {
  return Error::New(step + " " + path + ": " + std::strerror(errno));
}

Result<std::string> Get(const std::string& url, std::chrono::seconds timeout, int64_t limit) {
  Result<HttpResponse> response = HttpGet(url, timeout, {.size_limit = limit, .zero_trust = true});
  if (!response.ok()) return response.error();
  if (response->Status != 200) return Error::New(response->StatusLine);
  return std::move(response->Body);
}

Result<std::string> LatestVersion(const Channel& channel) {
  Result<std::string> body = Get(channel.version_url, kVersionTimeout, kMaxVersionText);
  if (!body.ok()) return body.error();
  std::string version = std::move(*body);
  while (!version.empty() && version.back() == '\n')
    version.pop_back();
  return version;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::optional<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return out;
}

Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Downloads the package and its signature and keeps the package in the update folder.
Result<std::string> Download(const std::string& package_url, const std::string& update_dir,
                             const std::string& package_path) {
  Result<std::string> package = Get(package_url, kPackageTimeout, kMaxPackage);
  if (!package.ok()) {
    if (Is(package.error(), http::ErrBodyTooLarge())) {
      return Errorf("attempted to read more than %d bytes", kMaxPackage);
    }
    return Errorf("http request failed: %w", package.error());
  }
  log::Debugln("updateDir %s", update_dir);
  if (::mkdir(update_dir.c_str(), 0755) != 0) {
    return Errorf("mkdir error: %w", SystemError("mkdir", update_dir));
  }
  log::Debugln("updater: saving package to file %s", package_path);
  const int fd =
      ::open(package_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError("open", package_path);
  log::Debugln("updater: reading http body");
  Error written = WriteAll(fd, *package, package_path);
  if (::close(fd) != 0 && !written) written = SystemError("close", package_path);
  if (written) return Wrap(written, "copy");
  if (static_cast<int64_t>(package->size()) >= kMaxPackage) {
    return Errorf("attempted to read more than %d bytes", kMaxPackage);
  }
  log::Debugln("updater: downloaded package to file %s", package_path);

  // Only a package signed with the build's key is unpacked.
  Result<std::string> signature = Get(package_url + ".sig", kPackageTimeout, kMaxSignature);
  if (!signature.ok() || !VerifyEd25519(UpdatePublicKey(), *package, *signature)) {
    return Error::New("signature mismatch");
  }
  return std::move(*package);
}

// Keeps only the archive's first entry: a regular file, written under the last element of its
// name into the update folder.
class FirstEntrySink : public UnpackSink {
 public:
  FirstEntrySink(std::string dir, mode_t mode) : dir_(std::move(dir)), mode_(mode) {}
  ~FirstEntrySink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  static const Error& Done() {
    static const Error done = Error::New("first entry done");
    return done;
  }

  Error Directory(const std::string&) override {
    return Error::New("the target file is a directory");
  }
  Error BeginFile(const std::string& path, bool) override {
    const size_t slash = path.rfind('/');
    target_ = dir_ + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
    if (fd_ < 0) return Wrap(SystemError("open", target_), "create");
    return {};
  }
  Error Write(std::string_view chunk) override {
    if (Error err = WriteAll(fd_, chunk, target_)) return Wrap(err, "copy");
    return {};
  }
  Error EndFile() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return SystemError("close", target_);
    return Done();
  }

 private:
  std::string dir_;
  mode_t mode_;
  int fd_ = -1;
  std::string target_;
};

Error UnpackFirstEntry(const std::string& package, const std::string& package_path,
                       const std::string& update_dir, mode_t mode) {
  log::Infoln("updater: unpacking package");
  if (!package_path.ends_with(".zip")) return Error::New("unknown package extension");
  if (DetectArchive(package) != ArchiveKind::Zip) {
    return Errorf(".zip unpack failed: %w", Error::New("zip: not a valid zip file"));
  }
  FirstEntrySink sink(update_dir, mode);
  const Error err = Unpack(package, ArchiveKind::Zip, update_dir, sink);
  if (err == FirstEntrySink::Done()) return {};
  if (!err) return Errorf(".zip unpack failed: %w", Error::New("no files in the zip archive"));
  return Errorf(".zip unpack failed: %w", err);
}

// Copies the new executable into a fresh file beside the running one, flushed to disk and
// given the running file's mode; returns its path and the digest of what was written.
Result<std::pair<std::string, std::string>> StageBeside(const std::string& new_exe,
                                                        const std::string& exe_path, mode_t mode) {
  const std::optional<std::string> bytes = ReadWhole(new_exe);
  if (!bytes) return SystemError("open", new_exe);
  const fs::path exe(exe_path);
  std::string name = (exe.parent_path() / ("." + exe.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Wrap(SystemError("create", exe.parent_path().string()), "create");
  Error err = WriteAll(fd, *bytes, name);
  if (!err && ::fchmod(fd, mode) != 0) err = SystemError("chmod", name);
  if (!err && ::fsync(fd) != 0) err = SystemError("sync", name);
  if (::close(fd) != 0 && !err) err = SystemError("close", name);
  if (err) {
    ::unlink(name.c_str());
    return Wrap(err, "copy");
  }
  return std::make_pair(name, Sha256(*bytes));
}

// Puts the backup back at the executable's path.
void RestoreBackup(const std::string& backup, const std::string& exe_path) {
  if (auto failed = platform::filereplace::MoveFileReplacing(backup, exe_path)) {
    log::Errorln("updater: restoring %s failed: %s", exe_path, *failed);
  } else {
    log::Warnln("updater: restored %s from %s", exe_path, backup);
  }
}

struct RemoveAllOnExit {
  std::string path;
  ~RemoveAllOnExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::string PackageBaseName() {
  std::string name =
      "tarsel-" + std::string(constant::kBuildOS) + "-" + std::string(constant::kBuildArch);
  if (!constant::kBuildArchLevel.empty()) name += "-" + std::string(constant::kBuildArchLevel);
  return name;
}

std::string BackupPathFor(const std::string& exe_path) {
  const fs::path exe(exe_path);
  return (exe.parent_path() / "oskel-backup" / exe.filename()).string();
}

Error UpdateCore(const std::string& exe_path, const std::string& requested_channel, bool force) {
  static std::mutex lock;
  std::lock_guard guard(lock);

  struct stat info {};
  if (::stat(exe_path.c_str(), &info) != 0) {
    return Errorf("check currentExePath %q: %w", exe_path, SystemError("stat", exe_path));
  }
  if (const char* helper = std::getenv(kUnderHelperVariable); helper && *helper) {
    return Error::New(
        "update error: the core was started by the helper service, which runs only a core it "
        "knows; update the application to upgrade the core");
  }
  const Channel channel = ChooseChannel(requested_channel);
  Result<std::string> latest = LatestVersion(channel);
  if (!latest.ok()) return Errorf("get latest version: %w", latest.error());
  log::Infoln("current version %s, latest version %s", std::string(constant::kVersion), *latest);
  if (*latest == constant::kVersion && !force) {
    return Errorf("update error: already using latest version %s", std::string(constant::kVersion));
  }

  const Error err = [&]() -> Error {
    const std::string base = PackageBaseName();
    const std::string package_name = base + "-" + *latest + ".zip";
    const std::string package_url = channel.base_url + package_name;
    log::Infoln("updater: updating using url: %s", package_url);

    const fs::path dir = fs::path(exe_path).parent_path();
    const std::string update_dir = (dir / "oskel-update").string();
    const std::string backup_dir = (dir / "oskel-backup").string();
    const std::string package_path = update_dir + "/" + package_name;
#ifdef _WIN32
    const std::string exe_name = base + ".exe";
#else
    const std::string exe_name = base;
#endif
    log::Infoln("updateExeName: %s", exe_name);
    const std::string new_exe = update_dir + "/" + exe_name;
    const std::string backup = BackupPathFor(exe_path);
    RemoveAllOnExit cleanup{update_dir};

    Result<std::string> package = Download(package_url, update_dir, package_path);
    if (!package.ok()) return Errorf("downloading: %w", package.error());
    const mode_t mode = info.st_mode & 0777;
    if (Error unpack = UnpackFirstEntry(*package, package_path, update_dir, mode)) {
      return Errorf("unpacking: %w", unpack);
    }
    // Staged before the running file moves: a failure here leaves it where it was.
    auto staged = StageBeside(new_exe, exe_path, mode);
    if (!staged.ok()) return Errorf("replacing: %w", staged.error());
    const auto& [staged_path, digest] = *staged;

    log::Infoln("updater: backing up current ExecFile:%s to %s", exe_path, backup);
    ::mkdir(backup_dir.c_str(), 0755);
    if (auto failed = platform::filereplace::MoveFileReplacing(exe_path, backup)) {
      ::unlink(staged_path.c_str());
      return Errorf("backuping: %w", Error::New(*failed));
    }
    if (auto failed = platform::filereplace::MoveFileReplacing(staged_path, exe_path)) {
      ::unlink(staged_path.c_str());
      RestoreBackup(backup, exe_path);
      return Errorf("replacing: %w", Error::New(*failed));
    }
    const std::optional<std::string> placed = ReadWhole(exe_path);
    if (!placed || Sha256(*placed) != digest) {
      RestoreBackup(backup, exe_path);
      return Errorf("replacing: %w", Error::New("the new executable does not read back whole"));
    }
    log::Infoln("updater: copy: %s to %s", new_exe, exe_path);
    return {};
  }();
  if (err) {
    log::Errorln("updater: failed: %v", err.text());
  } else {
    log::Infoln("updater: finished");
  }
  return err;
}

}  // namespace tarsel::component::updater
