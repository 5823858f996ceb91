#pragma once
// Unpacks a zip or gzip-compressed tar held in memory. Every entry is checked before the sink
// sees it: a name that leaves the destination ends the unpacking with "invalid file path: %s",
// links, devices and other special entries are skipped, and the whole archive is capped in
// entries and unpacked bytes ("archive too large"). The sink only ever receives local, cleaned
// relative paths of folders and regular files.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::component::updater {

enum class ArchiveKind { Unknown, Zip, TarGz };

// Zip: "P", "K", 3, 4; tar.gz: the gzip magic 0x1F 0x8B. Four bytes at least either way.
ArchiveKind DetectArchive(std::string_view bytes);
// "zip", "tar.gz" or "unknown", as the log names the kinds.
const char* ArchiveKindName(ArchiveKind kind);

struct UnpackLimits {
  uint64_t max_bytes = 256ull << 20;
  uint64_t max_entries = 20000;
};

// Receives the checked entries. Paths are relative to the destination and never empty.
class UnpackSink {
 public:
  virtual ~UnpackSink() = default;
  virtual Error Directory(const std::string& path) = 0;
  // A regular file follows in Write calls and ends with EndFile. `executable` when any
  // execute bit of the entry is set (the file becomes 0755, else 0644).
  virtual Error BeginFile(const std::string& path, bool executable) = 0;
  virtual Error Write(std::string_view chunk) = 0;
  virtual Error EndFile() = 0;
};

// `root` is where the sink puts the entries; it only appears in messages.
Error Unpack(std::string_view bytes, ArchiveKind kind, const std::string& root, UnpackSink& sink,
             UnpackLimits limits = {});

}  // namespace tarsel::component::updater
