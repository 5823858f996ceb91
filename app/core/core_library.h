#pragma once
// The engine as a native library ("libdrayl.so"), for platforms that load it into a service of
// the application instead of starting NerovikCore. The desktop application never opens it.
// Functions are bound by name when the library is opened; each call copies its texts in and
// hands the library's returned texts back to it to free.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nerovik::core {

class CoreLibrary {
 public:
  // Called on one of the library's threads with the text the library sent.
  using Port = std::function<void(const std::string& text)>;

  // The process-wide library, opened on first use from the loader's search path.
  static CoreLibrary& instance();

  // Opens the library at `path` and binds its functions.
  explicit CoreLibrary(const std::string& path);
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;
  // The library stays loaded: its threads run until the process ends.
  ~CoreLibrary() = default;

  // False when the library or one of its functions was not found; error() says which.
  bool isOpen() const { return open_; }
  const std::string& error() const { return error_; }

  // Calls without an open library do nothing, and those that answer a text answer "".
  void attachMessagePort(Port port);
  void invokeAction(const std::string& action, Port reply);
  void quickStart(const std::string& initParams, const std::string& setupParams,
                  const std::string& state, Port reply);
  void startListener();
  std::string getAndroidVpnOptions();
  std::string getCurrentProfileName();
  std::string getTraffic();
  void updateDns(const std::string& dns);

 private:
  struct Functions;
  // A returned text, copied and given back to the library.
  std::string take(char* text);

  std::shared_ptr<Functions> functions_;
  // Every message port given stays for the rest of the process: a replaced one may still
  // receive events already on their way.
  std::vector<std::unique_ptr<Port>> messagePorts_;
  bool open_ = false;
  std::string error_;
};

}  // namespace nerovik::core
