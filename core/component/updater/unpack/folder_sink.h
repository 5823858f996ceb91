#pragma once
// Writes checked archive entries into a folder made for this unpacking alone (see
// MakeWorkFolder). Every path is opened component by component without following links, and
// files are created exclusively, so an entry can neither write through a link nor replace
// another entry. Folders get 0755, files 0644 or 0755.
#include <string>

#include "common/errors/result.h"
#include "component/updater/unpack/archive_unpack.h"

namespace tarsel::component::updater {

// A fresh folder (mkdtemp, mode 0700) named `prefix` and six random characters.
Result<std::string> MakeWorkFolder(const std::string& prefix);

class FolderSink : public UnpackSink {
 public:
  explicit FolderSink(std::string root) : root_(std::move(root)) {}
  ~FolderSink() override;

  Error Directory(const std::string& path) override;
  Error BeginFile(const std::string& path, bool executable) override;
  Error Write(std::string_view chunk) override;
  Error EndFile() override;

 private:
  // An open descriptor of the folder that holds `path`'s last component, creating the folders
  // on the way; `leaf` receives that last component.
  Result<int> OpenParent(const std::string& path, std::string& leaf);

  std::string root_;
  int file_ = -1;
  std::string file_path_;
};

}  // namespace tarsel::component::updater
