#include "component/ech/key_source.h"

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "common/strfmt/sprintf.h"
#include "constant/path.h"
#include "platform/filewatch/file_watch.h"

namespace tarsel::component::ech {

namespace fs = std::filesystem;

namespace {

Result<std::string> ReadKeyFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New("open " + path.string() + ": no such file or directory");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Result<ECHKeys> ReadKeys(const fs::path& path) {
  auto text = ReadKeyFile(path);
  if (!text) return text.error();
  auto keys = LoadECHKeyPEM(*text);
  if (!keys) return keys.error();
  return std::make_shared<const std::vector<EncryptedClientHelloKey>>(std::move(*keys));
}

// Holds the current keys; the key file is read again whenever it changes.
class WatchedECHKeys {
 public:
  WatchedECHKeys(fs::path path, ECHKeys first)
      : path_(std::move(path)), current_(std::move(first)) {
    std::error_code ignored;  // without a watcher the keys read at start stay in use
    watcher_ = platform::filewatch::Watch(
        path_, [this] { Reload(); }, platform::filewatch::kDefaultDelay, ignored);
  }

  ECHKeys Get() {
    std::shared_lock lock(mu_);
    return current_;
  }

 private:
  void Reload() {
    auto keys = ReadKeys(path_);
    if (!keys) return;  // a bad or missing file keeps the keys before it
    std::unique_lock lock(mu_);
    current_ = *keys;
  }

  fs::path path_;
  std::shared_mutex mu_;
  ECHKeys current_;
  // Last: it stops (waiting for a running reload) before the members above go.
  std::unique_ptr<platform::filewatch::Watcher> watcher_;
};

}  // namespace

Result<ECHKeySource> LoadECHKey(const std::string& text) {
  if (text.empty()) return ECHKeySource{};
  auto parsed = LoadECHKeyPEM(text);
  if (parsed) {
    ECHKeys fixed =
        std::make_shared<const std::vector<EncryptedClientHelloKey>>(std::move(*parsed));
    return ECHKeySource([fixed] { return fixed; });
  }
  const constant::Path& home = constant::GetPath();
  const fs::path path = home.Resolve(text);
  Result<ECHKeys> loaded =
      home.IsSafePath(text) ? ReadKeys(path) : Result<ECHKeys>(home.ErrNotSafePath(path.string()));
  if (!loaded) {
    return Error::New(Sprintf("parse ECH keys failed, maybe format error:%s, or path error: %s",
                              parsed.error().text(), loaded.error().text()));
  }
  auto watched = std::make_shared<WatchedECHKeys>(path, *loaded);
  return ECHKeySource([watched] { return watched->Get(); });
}

}  // namespace tarsel::component::ech
