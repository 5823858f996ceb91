#pragma once
// The configuration methods: "setupConfig", "updateConfig", "validateConfig", "getConfig",
// "startListener" and "stopListener", with the state they own (the current configuration, the
// listeners-open flag, the default test URL) and the combined proxy table.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/name_pattern.h"
#include "bridge/hub.h"
#include "common/errors/errors.h"
#include "constant/adapters.h"

namespace tarsel::bridge {

// What a delay test requests when neither it nor the last "setupConfig" names a URL.
inline constexpr std::string_view kBuiltInTestURL = adapter::kDefaultTestURL;

// The URL of delay tests that name none: the "test-url" of the last "setupConfig".
std::string DefaultTestURL();

struct SetupParams {
  // The configuration as the request carried it; none for the engine's defaults.
  std::optional<Json> Config;
  std::map<std::string, std::string> SelectedMap;
  std::string TestURL = std::string(kBuiltInTestURL);
};

// Parses and applies the parameters under config::ParseLock() from the start of the parse to
// the end of the apply; the caller holds the bridge lock. A configuration that does not parse
// is refused with its error and changes nothing (not even the test URL), unless nothing was
// set up before: then the default configuration runs in its place. Otherwise the result names
// the listeners and the TUN adapter that could not be opened.
Error setupConfig(const SetupParams& params);

// Re-creates every listener and the TUN adapter of the current configuration while the
// listeners are open; the failures to open. The caller holds the bridge lock.
Error updateListeners();
// Closes every listener and the TUN adapter.
void stopListeners();

using ProxyTable = std::map<std::string, std::shared_ptr<constant::Proxy>>;
// Every proxy and group of the running configuration, then the proxies of the providers that
// are not groups' own member lists (names of the configuration win).
ProxyTable proxiesWithProviders();

// Forces the named proxies into the selectable groups named by the keys.
void patchSelectGroup(const std::map<std::string, std::string>& selections);

// The bridge methods.
Immediate onSetupConfig(const Json& data);
Immediate onUpdateConfig(const Json& data);
Immediate onValidateConfig(const Json& data);
Immediate onGetConfig(const Json& data);
Immediate onStartListener(const Json& data);
Immediate onStopListener(const Json& data);

}  // namespace tarsel::bridge
