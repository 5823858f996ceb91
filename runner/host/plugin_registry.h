#pragma once

#include <string>
#include <vector>

namespace nerovik::host {

class MethodMessenger;

// What a plug-in gets when it registers: its name and the messenger for its channels.
struct PluginRegistrar {
  std::string name;
  MethodMessenger* messenger = nullptr;
};

// Hands out registrars by plug-in name and remembers the order in which plug-ins registered.
class PluginRegistry {
 public:
  explicit PluginRegistry(MethodMessenger& messenger) : messenger_(messenger) {}

  PluginRegistrar RegistrarFor(const std::string& pluginName);
  const std::vector<std::string>& RegisteredNames() const { return names_; }

 private:
  MethodMessenger& messenger_;
  std::vector<std::string> names_;
};

}  // namespace nerovik::host
