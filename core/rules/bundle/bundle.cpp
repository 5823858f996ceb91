#include "rules/bundle/bundle.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "constant/path.h"

namespace tarsel::rules::bundle {

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  if (text != nullptr) return text;
  const int err = archive_errno(a);
  return err != 0 ? std::strerror(err) : "unknown archive error";
}

}  // namespace

Result<component::resource::BundleContent> Open(const std::string& path_in_bundle) {
  const std::string bundle_path = constant::GetPath().BundleTRS();
  ArchivePtr a(archive_read_new());
  if (!a) return Error::New("open bundle file error: out of memory");
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_filename(a.get(), bundle_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Errorf("open bundle file error: %s", ArchiveError(a.get()));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) {
      return Errorf("open path in bundle file error: open %s: file does not exist", path_in_bundle);
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return Errorf("open path in bundle file error: %s", ArchiveError(a.get()));
    }
    const char* name = archive_entry_pathname(entry);
    if (name != nullptr && path_in_bundle == name && archive_entry_filetype(entry) == AE_IFREG) {
      break;
    }
  }
  component::resource::BundleContent out;
  if (archive_entry_mtime_is_set(entry)) {
    out.modified = std::chrono::system_clock::from_time_t(archive_entry_mtime(entry)) +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::nanoseconds(archive_entry_mtime_nsec(entry)));
  }
  // Grown as the data arrives: the size in the header is not trusted for allocation.
  char chunk[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
    if (n < 0) return Errorf("read bundle entry %s: %s", path_in_bundle, ArchiveError(a.get()));
    if (n == 0) break;
    out.bytes.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

component::resource::BundleOpener MakeBundleFile(const std::string& path_in_bundle) {
  if (path_in_bundle.empty()) return nullptr;
  return [path_in_bundle] { return Open(path_in_bundle); };
}

}  // namespace tarsel::rules::bundle
