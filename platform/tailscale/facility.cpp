#include "platform/tailscale/facility.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::tailscale {

namespace {

struct ProcessState {
  std::mutex mu;
  std::optional<Facility> facility;
  std::vector<std::function<void(Hostinfo&)>> hostinfo_hooks;
  std::map<std::string, std::string> env;
};

ProcessState& Shared() {
  static ProcessState state;
  return state;
}

}  // namespace

void InstallFacility(Facility facility) {
  auto& s = Shared();
  std::lock_guard lock(s.mu);
  if (facility.NewNode)
    s.facility = std::move(facility);
  else
    s.facility.reset();
}

std::optional<Facility> InstalledFacility() {
  auto& s = Shared();
  std::lock_guard lock(s.mu);
  return s.facility;
}

void AddHostinfoHook(std::function<void(Hostinfo&)> hook) {
  auto& s = Shared();
  std::lock_guard lock(s.mu);
  s.hostinfo_hooks.push_back(std::move(hook));
}

void ApplyHostinfoHooks(Hostinfo& info) {
  std::vector<std::function<void(Hostinfo&)>> hooks;
  {
    auto& s = Shared();
    std::lock_guard lock(s.mu);
    hooks = s.hostinfo_hooks;
  }
  // Outside the lock: a hook may ask for the installed facility's version.
  for (const auto& hook : hooks)
    hook(info);
}

void SetEnvSwitch(const std::string& name, const std::string& value) {
  auto& s = Shared();
  std::lock_guard lock(s.mu);
  s.env[name] = value;
}

std::string EnvSwitch(const std::string& name) {
  auto& s = Shared();
  std::lock_guard lock(s.mu);
  auto it = s.env.find(name);
  return it == s.env.end() ? std::string() : it->second;
}

}  // namespace platform::tailscale
