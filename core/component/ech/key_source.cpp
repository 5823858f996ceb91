#include "component/ech/key_source.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "common/strfmt/sprintf.h"
#include "constant/path.h"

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

struct KeyFileStamp {
  fs::file_time_type time;
  uintmax_t size = 0;
  friend bool operator==(const KeyFileStamp&, const KeyFileStamp&) = default;
};

KeyFileStamp StampOf(const fs::path& p) {
  std::error_code ec;
  KeyFileStamp s;
  s.time = fs::last_write_time(p, ec);
  s.size = fs::file_size(p, ec);
  return s;
}

// Holds the current keys and polls the key file for changes while alive.
class WatchedECHKeys {
 public:
  static constexpr auto kPollInterval = std::chrono::milliseconds(250);

  WatchedECHKeys(fs::path path, ECHKeys first)
      : path_(std::move(path)), current_(std::move(first)), stamp_(StampOf(path_)) {
    watcher_ = std::thread([this] { Watch(); });
  }
  ~WatchedECHKeys() {
    {
      std::lock_guard lock(stop_mu_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    watcher_.join();
  }

  ECHKeys Get() {
    std::shared_lock lock(mu_);
    return current_;
  }

 private:
  void Watch() {
    std::unique_lock stop_lock(stop_mu_);
    while (!stop_cv_.wait_for(stop_lock, kPollInterval, [this] { return stop_; })) {
      const KeyFileStamp now = StampOf(path_);
      if (now == stamp_) continue;
      stamp_ = now;
      auto keys = ReadKeys(path_);
      if (!keys) continue;  // a bad file keeps the keys before it
      std::unique_lock lock(mu_);
      current_ = *keys;
    }
  }

  fs::path path_;
  std::shared_mutex mu_;
  ECHKeys current_;
  KeyFileStamp stamp_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread watcher_;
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
