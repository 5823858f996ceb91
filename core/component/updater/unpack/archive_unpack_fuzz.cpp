// Feeds arbitrary bytes to the unpacker with a sink that writes nothing: every path it is handed
// must be local and clean, files must nest properly, and no more bytes may arrive than the cap.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "component/updater/unpack/archive_unpack.h"
#include "component/updater/unpack/local_path.h"

namespace updater = tarsel::component::updater;

namespace {

class CheckingSink : public updater::UnpackSink {
 public:
  explicit CheckingSink(uint64_t cap) : cap_(cap) {}

  tarsel::Error Directory(const std::string& path) override {
    CheckPath(path);
    if (in_file_) std::abort();
    return {};
  }
  tarsel::Error BeginFile(const std::string& path, bool) override {
    CheckPath(path);
    if (in_file_) std::abort();
    in_file_ = true;
    return {};
  }
  tarsel::Error Write(std::string_view chunk) override {
    if (!in_file_) std::abort();
    written_ += chunk.size();
    if (written_ > cap_) std::abort();
    return {};
  }
  tarsel::Error EndFile() override {
    if (!in_file_) std::abort();
    in_file_ = false;
    return {};
  }

 private:
  static void CheckPath(const std::string& path) {
    const auto again = updater::LocalPath(path);
    if (path.empty() || !again || *again != path) std::abort();
  }

  uint64_t cap_;
  uint64_t written_ = 0;
  bool in_file_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const updater::UnpackLimits limits{.max_bytes = 1 << 20, .max_entries = 200};
  CheckingSink sink(limits.max_bytes);
  (void)updater::Unpack(bytes, updater::DetectArchive(bytes), "/fuzz", sink, limits);
  return 0;
}
