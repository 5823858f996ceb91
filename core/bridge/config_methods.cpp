#include "bridge/config_methods.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <variant>

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "adapter/unified_delay.h"
#include "bridge/payload.h"
#include "common/structure/value.h"
#include "component/dialer/options.h"
#include "component/resolver/resolver.h"
#include "config/config.h"
#include "config/raw_config.h"
#include "constant/path.h"
#include "hub/executor/executor.h"
#include "hub/executor/general.h"
#include "hub/executor/listener_steps.h"
#include "hub/executor/selectable.h"
#include "hub/hub.h"
#include "hub/route/server.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {

namespace {

using common::structure::Value;

// Read and written under the bridge lock only. Never destroyed: the running configuration's
// objects may still be in use by engine threads when the process exits.
std::unique_ptr<config::Config>& current = *new std::unique_ptr<config::Config>();

std::atomic<bool> listeners_open{false};

std::mutex test_url_mu;
std::string test_url{kBuiltInTestURL};

void SetDefaultTestURL(std::string url) {
  std::lock_guard lock(test_url_mu);
  test_url = std::move(url);
}

Result<SetupParams> DecodeSetupParams(const Json& data) {
  Result<Json> doc = PayloadObject(data);
  if (!doc) return doc.error();
  SetupParams params;
  if (Error err = ReadMember(*doc, "selected-map", params.SelectedMap)) return err;
  if (auto url = doc->find("test-url"); url != doc->end()) {
    if (!url->is_string()) return Error::New("payload key \"test-url\": want string");
    params.TestURL = url->get<std::string>();
  }
  if (auto cfg = doc->find("config"); cfg != doc->end() && !cfg->is_null()) {
    if (!cfg->is_object()) return Error::New("payload key \"config\": want object");
    params.Config = std::move(*cfg);  // the payload is read once, not written out and read again
  }
  return params;
}

// The "updateConfig" payload. Only the present keys are set.
struct UpdateParams {
  std::optional<int64_t> MixedPort;
  std::optional<bool> AllowLan, Sniffing, TCPConcurrent, UnifiedDelay, IPv6;
  std::optional<config::FindProcessMode> FindProcessMode;
  std::optional<config::TunnelMode> Mode;
  std::optional<config::LogLevelSetting> LogLevel;
  std::optional<std::string> ExternalController, InterfaceName;
  struct Tun {
    bool Enable = false;
    std::optional<std::string> Device;
    std::optional<config::TunStackSetting> Stack;
    std::optional<std::vector<std::string>> DNSHijack;
    std::optional<bool> AutoRoute;
    std::optional<std::vector<config::Prefix>> RouteAddress;
  };
  std::optional<Tun> TunPatch;
};

template <class T>
Error ReadOptional(const Json& doc, const char* key, std::optional<T>& out) {
  if (!doc.contains(key) || doc.at(key).is_null()) return {};
  T value{};
  if (Error err = ReadMember(doc, key, value)) return err;
  out = std::move(value);
  return {};
}

// Reads an enumerated text with its own decoder, which names the accepted values.
template <class T>
Error ReadEnum(const Json& doc, const char* key, std::optional<T>& out) {
  std::optional<std::string> text;
  if (Error err = ReadOptional(doc, key, text)) return err;
  if (!text) return {};
  T value;
  if (Error err = value.UnmarshalValue(Value::String(*text), key)) return err;
  out = value;
  return {};
}

Result<UpdateParams> DecodeUpdateParams(const Json& data) {
  Result<Json> doc = PayloadObject(data);
  if (!doc) return doc.error();
  UpdateParams p;
  for (Error err :
       {ReadOptional(*doc, "mixed-port", p.MixedPort), ReadOptional(*doc, "allow-lan", p.AllowLan),
        ReadOptional(*doc, "sniffing", p.Sniffing),
        ReadOptional(*doc, "tcp-concurrent", p.TCPConcurrent),
        ReadOptional(*doc, "unified-delay", p.UnifiedDelay), ReadOptional(*doc, "ipv6", p.IPv6),
        ReadOptional(*doc, "external-controller", p.ExternalController),
        ReadOptional(*doc, "interface-name", p.InterfaceName),
        ReadEnum(*doc, "find-process-mode", p.FindProcessMode), ReadEnum(*doc, "mode", p.Mode),
        ReadEnum(*doc, "log-level", p.LogLevel)}) {
    if (err) return err;
  }
  if (p.MixedPort && (*p.MixedPort < 0 || *p.MixedPort > 65535)) {
    return Error::New("payload key \"mixed-port\": out of range");
  }
  auto tun = doc->find("tun");
  if (tun == doc->end() || tun->is_null()) return p;
  if (!tun->is_object()) return Error::New("payload key \"tun\": want object");
  UpdateParams::Tun t;
  std::optional<bool> enable;
  std::optional<std::string> stack;
  std::optional<std::vector<std::string>> routes;
  for (Error err :
       {ReadOptional(*tun, "enable", enable), ReadOptional(*tun, "device", t.Device),
        ReadOptional(*tun, "stack", stack), ReadOptional(*tun, "dns-hijack", t.DNSHijack),
        ReadOptional(*tun, "auto-route", t.AutoRoute),
        ReadOptional(*tun, "route-address", routes)}) {
    if (err) return err;
  }
  t.Enable = enable.value_or(false);
  if (stack) {
    config::TunStackSetting setting;
    if (Error err = setting.UnmarshalText(*stack)) return err;
    t.Stack = setting;
  }
  if (routes) {
    t.RouteAddress.emplace();
    for (const std::string& text : *routes) {
      Result<config::Prefix> prefix = config::Prefix::Parse(text);
      if (!prefix) return prefix.error();
      t.RouteAddress->push_back(*prefix);
    }
  }
  p.TunPatch = std::move(t);
  return p;
}

void ApplyUpdate(config::Config& cfg, const UpdateParams& p) {
  config::General& g = cfg.General;
  const auto tunnel = tunnel::DefaultTunnel();
  if (p.MixedPort) g.MixedPort = *p.MixedPort;
  if (p.AllowLan) g.AllowLan = *p.AllowLan;
  if (p.Sniffing) {
    g.Sniffing = *p.Sniffing;
    tunnel->SetSniffing(*p.Sniffing);
  }
  if (p.FindProcessMode) {
    g.FindProcessMode = *p.FindProcessMode;
    tunnel->SetFindProcessMode(hub::executor::ToTunnel(*p.FindProcessMode));
  }
  if (p.TCPConcurrent) {
    g.TCPConcurrent = *p.TCPConcurrent;
    component::dialer::SetTcpConcurrent(*p.TCPConcurrent);
  }
  if (p.InterfaceName) {
    g.Interface = *p.InterfaceName;
    component::dialer::SetDefaultInterfaceName(*p.InterfaceName);
  }
  if (p.UnifiedDelay) {
    g.UnifiedDelay = *p.UnifiedDelay;
    adapter::UnifiedDelay().store(*p.UnifiedDelay);
  }
  if (p.Mode) {
    g.Mode = *p.Mode;
    tunnel->SetMode(hub::executor::ToTunnel(*p.Mode));
  }
  if (p.LogLevel) {
    g.LogLevel = *p.LogLevel;
    log::SetLevel(p.LogLevel->value);
  }
  if (p.IPv6) {
    g.IPv6 = *p.IPv6;
    component::resolver::DisableIPv6.store(!*p.IPv6);
  }
  if (p.ExternalController) {
    cfg.Controller.ExternalController = *p.ExternalController;
    // Only the address changes: secret, CORS and the other endpoints stay as configured.
    hub::route::ReCreateServer(hub::ControllerConfig(cfg));
  }
  if (p.TunPatch) {
    const UpdateParams::Tun& t = *p.TunPatch;
    g.Tun.Enable = t.Enable;
    if (t.AutoRoute) g.Tun.AutoRoute = *t.AutoRoute;
    if (t.Device) g.Tun.Device = *t.Device;
    if (t.RouteAddress) g.Tun.RouteAddress = *t.RouteAddress;
    if (t.DNSHijack) g.Tun.DNSHijack = *t.DNSHijack;
    if (t.Stack) g.Tun.Stack = *t.Stack;
  }
}

// A file-system failure as the application reads it: the operation, the path and the system's
// error number.
struct FileError {
  std::string Op;
  std::string Path;
  int Err = 0;
};

std::variant<std::string, FileError> readFile(const std::string& path) {
  auto failure = [&](const char* op) { return FileError{op, path, errno}; };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open");
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      FileError error = failure("read");
      ::close(fd);
      return error;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string DefaultTestURL() {
  std::lock_guard lock(test_url_mu);
  return test_url;
}

Error setupConfig(const SetupParams& params) {
  // The parse and the apply are one step under the configuration lock: a parse changes the
  // process-wide settings while it runs, so another parse (a second call, the controller's
  // reload) must neither run between this parse and its apply nor during the apply.
  std::lock_guard lock(config::ParseLock());
  config::RawConfig raw = config::DefaultRawConfig();
  Error parse_error;
  if (params.Config) parse_error = config::UnmarshalRawConfigJSONDocument(*params.Config, raw);
  Result<std::unique_ptr<config::Config>> parsed =
      parse_error ? Result<std::unique_ptr<config::Config>>(parse_error)
                  : config::ParseRawConfig(raw);
  // A configuration that does not parse leaves the running one as it is: the defaults in its
  // place would close the user's proxy port and controller over one typo.
  if (!parsed && current != nullptr) return parsed.error();
  SetDefaultTestURL(params.TestURL);
  if (!parsed) {
    // Nothing runs yet: the defaults, so that the engine is in a known state.
    parse_error = parsed.error();
    config::RawConfig defaults = config::DefaultRawConfig();
    parsed = config::ParseRawConfig(defaults);
    if (!parsed) {
      // The defaults always parse; if they ever do not, the engine keeps what it runs.
      log::Errorln("parse default config error: %v", parsed.error());
      return parse_error;
    }
  }
  current = std::move(*parsed);
  Error listener_error = hub::ApplyConfig(*current);
  patchSelectGroup(params.SelectedMap);
  if (Error err = updateListeners()) listener_error = err;
  return parse_error ? parse_error : listener_error;
}

Error updateListeners() {
  if (!listeners_open.load() || current == nullptr) return {};
  std::vector<Error> failures;
  failures.push_back(hub::executor::ReCreateListeners(current->General, current->Listeners, true));
  failures.push_back(hub::executor::ReCreateTun(current->General.Tun));
  return Join(failures);
}

void stopListeners() {
  hub::executor::CloseListeners();
}

ProxyTable proxiesWithProviders() {
  const auto tunnel = tunnel::DefaultTunnel();
  ProxyTable table;
  if (auto proxies = tunnel->Proxies()) table = *proxies;
  if (auto providers = tunnel->Providers()) {
    for (const auto& [name, provider] : *providers) {
      if (provider->VehicleType() == constant::provider::VehicleType::Compatible) continue;
      for (const auto& proxy : provider->Proxies())
        table.try_emplace(proxy->Name(), proxy);
    }
  }
  return table;
}

void patchSelectGroup(const std::map<std::string, std::string>& selections) {
  if (selections.empty()) return;
  for (const auto& [name, proxy] : proxiesWithProviders()) {
    auto it = selections.find(name);
    if (it != selections.end()) hub::executor::ForceSet(*proxy, it->second);
  }
}

Immediate onSetupConfig(const Json& data) {
  Result<SetupParams> params = DecodeSetupParams(data);
  if (!params) {
    log::Errorln("unmarshalRawConfig error %v", params.error());
    // As a configuration that does not parse: what runs stays, an idle engine starts the
    // defaults with the built-in test URL.
    if (current == nullptr) (void)setupConfig(SetupParams{});
    return {params.error().text()};
  }
  Error err = setupConfig(*params);
  return {err ? err.text() : std::string()};
}

Immediate onUpdateConfig(const Json& data) {
  Result<UpdateParams> params = DecodeUpdateParams(data);
  if (!params) return {params.error().text()};
  std::lock_guard lock(BridgeLock());
  if (current == nullptr) return {std::string("no configuration has been set up yet")};
  ApplyUpdate(*current, *params);
  Error err = updateListeners();
  return {err ? err.text() : std::string()};
}

Immediate onValidateConfig(const Json& data) {
  Result<std::string> text = PayloadText(data);
  if (!text) return {text.error().text()};
  Result<config::RawConfig> raw = config::UnmarshalRawConfig(*text);
  return {raw ? std::string() : raw.error().text()};
}

Immediate onGetConfig(const Json& data) {
  Result<std::string> path = PayloadText(data);
  if (!path) return {Json::object(), -1};
  // Only files inside the home directory or the configured safe directories are read.
  if (!constant::GetPath().IsSafePath(*path)) return {Json::object(), -1};
  auto read = readFile(*path);
  if (auto* failure = std::get_if<FileError>(&read)) {
    return {Json{{"Op", failure->Op}, {"Path", failure->Path}, {"Err", failure->Err}}, -1};
  }
  Result<config::RawConfig> raw = config::UnmarshalRawConfig(std::get<std::string>(read));
  if (!raw) return {Json::object(), -1};
  // Texts of the file that are not UTF-8 are replaced, so that the reply can still be written.
  const std::string text =
      config::MarshalRawConfigJSON(*raw).dump(-1, ' ', false, Json::error_handler_t::replace);
  return {Json::parse(text)};
}

Immediate onStartListener(const Json&) {
  listeners_open.store(true);
  if (Error err = updateListeners()) log::Errorln("start listener error: %v", err);
  component::resolver::ResetConnection();
  return {true};
}

Immediate onStopListener(const Json&) {
  listeners_open.store(false);
  stopListeners();
  return {true};
}

}  // namespace tarsel::bridge
