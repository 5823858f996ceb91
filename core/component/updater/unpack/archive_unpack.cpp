/*
 * Recognises a zip or gzip-compressed tar by its first bytes and streams it through libarchive
 * into a sink, one entry at a time. Unpack counts each header, cleans its name with LocalPath and
 * only then calls the sink. The first error ends the run, with earlier entries already handed over
 * and not taken back here. One EntryReader serves the whole archive, so its byte total adds up
 * across entries.
 */
#include "component/updater/unpack/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "component/updater/unpack/local_path.h"

namespace tarsel::component::updater {

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

Error ArchiveError(archive* a) {
  // libarchive returns null when it has recorded no message, hence the fallback text.
  const char* text = archive_error_string(a);
  return Error::New(text != nullptr ? text : "archive read error");
}

Error TooLarge() {
  return Error::New("archive too large");
}

const char* EntryName(archive_entry* entry) {
  // Can still end in null when neither form of the name is available; Unpack turns that into an
  // empty name, which LocalPath refuses.
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  return archive_entry_pathname(entry);
}

class EntryReader {
 public:
  EntryReader(archive* a, const UnpackLimits& limits) : a_(a), limits_(limits) {}

  // Reads the current entry's data into `sink` (or drops it when null), counting every byte
  // against the cap, skipped entries included.
  Error Drain(UnpackSink* sink) {
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
      if (n == 0) return {};
      if (n < 0) return ArchiveError(a_);
      total_ += static_cast<uint64_t>(n);
      // Checked before the sink is called, so the sink never receives more than max_bytes. Exactly
      // max_bytes passes: with a cap of 1000, 1000 bytes are accepted and 1001 are not.
      if (total_ > limits_.max_bytes) return TooLarge();
      if (sink != nullptr) {
        if (Error err = sink->Write({buffer, static_cast<size_t>(n)})) return err;
      }
    }
  }

 private:
  archive* a_;
  // A reference, so the limits must outlive the reader; in Unpack they are a parameter declared
  // before it.
  const UnpackLimits& limits_;
  uint64_t total_ = 0;
};

}  // namespace

ArchiveKind DetectArchive(std::string_view bytes) {
  if (bytes.size() < 4) return ArchiveKind::Unknown;
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return ArchiveKind::Zip;
  if (static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B)
    return ArchiveKind::TarGz;
  return ArchiveKind::Unknown;
}

const char* ArchiveKindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Zip:
      return "zip";
    case ArchiveKind::TarGz:
      return "tar.gz";
    default:
      return "unknown";
  }
}

Error Unpack(std::string_view bytes, ArchiveKind kind, const std::string& root, UnpackSink& sink,
             UnpackLimits limits) {
  if (kind == ArchiveKind::Unknown) return Error::New("unknown or unsupported file type");
  ArchivePtr a(archive_read_new());
  if (!a) return Error::New("out of memory");
  if (kind == ArchiveKind::Zip) {
    // Enabling just the detected format keeps libarchive from trying its other readers on the
    // bytes.
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return ArchiveError(a.get());

  EntryReader reader(a.get(), limits);
  uint64_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // Codes grow more negative with severity: an entry with a mere warning is still used, while
    // ARCHIVE_FAILED and ARCHIVE_FATAL end the run.
    if (status < ARCHIVE_WARN) return ArchiveError(a.get());
    if (++entries > limits.max_entries) return TooLarge();

    const char* raw_name = EntryName(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    // The name is checked before the type, so even a link that would be skipped ends the unpacking
    // when its name is not local.
    const std::optional<std::string> path = LocalPath(name);
    if (!path) return Errorf("invalid file path: %s", JoinForMessage(root, name));

    // A hard link is a regular entry in tar that names another one: never created.
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && !hard_link) {
      // A name such as "./" cleans to an empty path, the destination itself, which the sink must
      // not be given.
      if (!path->empty()) {
        if (Error err = sink.Directory(*path)) return err;
      }
      if (Error err = reader.Drain(nullptr)) return err;
    } else if (type == AE_IFREG && !hard_link) {
      // A file cannot take the place of the destination: "a/.." cleans to an empty path and is
      // refused here.
      if (path->empty()) return Errorf("invalid file path: %s", JoinForMessage(root, name));
      const bool executable = (archive_entry_perm(entry) & 0111) != 0;
      if (Error err = sink.BeginFile(*path, executable)) return err;
      if (Error err = reader.Drain(&sink)) return err;
      if (Error err = sink.EndFile()) return err;
    } else {
      // Symbolic and hard links, devices, FIFOs: skipped.
      if (Error err = reader.Drain(nullptr)) return err;
    }
  }
}

}  // namespace tarsel::component::updater
