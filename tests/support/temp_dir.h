#pragma once
// A private temporary directory, removed with everything in it when the object goes away.
// Names carry the process id: several test processes run at once.
#include <string>

namespace nerovik::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "nv-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes `text` to File(name) and returns that path.
  std::string Write(const std::string& name, const std::string& text) const;
  // The whole of File(name); empty when it cannot be read.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace nerovik::testing
