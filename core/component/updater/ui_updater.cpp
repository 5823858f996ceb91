#include "component/updater/ui_updater.h"

#include <chrono>
#include <filesystem>

#include "component/http/client.h"
#include "component/updater/fetch/http_download.h"
#include "component/updater/unpack/archive_unpack.h"
#include "component/updater/unpack/folder_sink.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kUIDownloadTimeout{90};
constexpr int64_t kMaxUIArchive = 64ll << 20;
// The configuration's default for "external-ui-url".
constexpr const char* kDefaultUIURL =
    "https://github.com/nerovik/dashboard/archive/refs/heads/gh-pages.zip";

std::mutex current_mu;
std::shared_ptr<UIUpdater> current;

// The UI folder is emptied and replaced by every download: it must be a folder of its own
// below the home directory or a SAFE_PATHS folder, never one of those folders themselves
// (the home directory holds cache.db and the geodata).
Error CheckUIFolder(const std::string& path) {
  const constant::Path& paths = constant::GetPath();
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  bool is_root = ec || target == target.root_path();
  for (const std::string& root : paths.SafePaths()) {
    std::error_code root_ec;
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root, root_ec), root_ec);
    if (!root_ec && real_root == target) is_root = true;
  }
  if (is_root || !paths.IsSafePath(path)) {
    return Errorf("UI folder %s is not a folder inside the home directory or SAFE_PATHS", path);
  }
  return {};
}

bool HasEntries(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

// The content to move in: the folder itself, or its one top folder when that is all it holds.
fs::path ContentRoot(const fs::path& unpacked) {
  std::error_code ec;
  fs::directory_iterator it(unpacked, ec);
  if (ec || it == fs::directory_iterator()) return unpacked;
  const fs::directory_entry first = *it;
  if (it.increment(ec); ec || it != fs::directory_iterator()) return unpacked;
  if (!first.is_directory(ec) || first.is_symlink(ec)) return unpacked;
  log::Debugln("match the singleRoot: %s", first.path().string());
  return first.path();
}

// Removes a folder of ours when it goes out of scope.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

UIUpdater::UIUpdater(const std::string& external_ui, const std::string& external_ui_url,
                     const std::string& external_ui_name)
    : url_(external_ui_url.empty() ? kDefaultUIURL : external_ui_url) {
  const constant::Path& paths = constant::GetPath();
  if (!external_ui.empty()) {
    path_ = paths.Resolve(external_ui);
    auto_download_ = true;
  } else {
    path_ = paths.Resolve("ui");
  }
  if (!external_ui_name.empty()) {
    path_ = (fs::path(path_) / external_ui_name).lexically_normal().string();
    auto_download_ = true;
  }
}

void UIUpdater::AutoDownloadUI() {
  std::lock_guard lock(mutex_);
  if (!auto_download_) return;
  if (HasEntries(path_)) {
    log::Infoln("UI already exists, skip downloading");
    return;
  }
  log::Infoln("External UI downloading ...");
  if (Error err = Download()) log::Errorln("Error downloading UI: %s", err.text());
}

Error UIUpdater::DownloadUI() {
  std::lock_guard lock(mutex_);
  return Download();
}

Error UIUpdater::Download() {
  if (Error err = CheckUIFolder(path_)) return err;

  Result<HttpResponse> response = HttpGet(url_, kUIDownloadTimeout, {.size_limit = kMaxUIArchive});
  if (!response.ok()) {
    if (Is(response.error(), http::ErrBodyTooLarge())) {
      return Errorf("can't download file: %w", Error::New("archive too large"));
    }
    return Errorf("can't download file: %w", response.error());
  }
  if (response->Status != 200) {
    return Errorf("can't download file: %w", Error::New(response->StatusLine));
  }
  const std::string& archive = response->Body;

  // A folder of this download's own beside the UI folder: the swap is a rename on one volume,
  // and no other download (of a replaced updater either) shares it.
  const fs::path ui(path_);
  std::error_code ec;
  fs::create_directories(ui.parent_path(), ec);
  Result<std::string> work = MakeWorkFolder((ui.parent_path() / ".downloadUI-").string());
  if (!work.ok()) return Errorf("can't extract compressed file: %w", work.error());
  RemoveOnExit cleanup{*work};
  log::Debugln("extractedFolder: %s", *work);

  const fs::path unpacked = fs::path(*work) / "content";
  fs::create_directory(unpacked, ec);
  const ArchiveKind kind = DetectArchive(archive);
  log::Debugln("compression Type: %s", ArchiveKindName(kind));
  {
    FolderSink sink(unpacked.string());
    if (Error err = Unpack(archive, kind, unpacked.string(), sink)) {
      return Errorf("can't extract compressed file: %w", err);
    }
  }
  const fs::path fresh = ContentRoot(unpacked);

  // Old aside, new in, old removed: at every moment the UI path holds a whole UI or nothing
  // for the instant between the two renames, and a failure puts the old one back.
  log::Debugln("moveFolder from %s to %s", fresh.string(), path_);
  const fs::path aside = fs::path(*work) / "previous";
  const bool had_old = fs::exists(fs::symlink_status(ui, ec));
  if (had_old) {
    fs::rename(ui, aside, ec);
    if (ec) return Errorf("move UI folder failed: %w", Error::New(ec.message()));
  }
  fs::rename(fresh, ui, ec);
  if (ec) {
    std::error_code restore_ec;
    if (had_old) fs::rename(aside, ui, restore_ec);
    return Errorf("move UI folder failed: %w", Error::New(ec.message()));
  }
  fs::permissions(ui, fs::perms(0755), ec);
  return {};
}

std::shared_ptr<UIUpdater> CurrentUIUpdater() {
  std::lock_guard lock(current_mu);
  return current;
}

void SetCurrentUIUpdater(std::shared_ptr<UIUpdater> updater) {
  std::lock_guard lock(current_mu);
  current = std::move(updater);
}

}  // namespace tarsel::component::updater
