#pragma once
// The panel classes other headers name by reference only, declared without their definitions.

namespace nerovik::panel {
class PanelClient;
class PanelLists;
class PanelNotifier;
class RemoteConfigService;
}  // namespace nerovik::panel
