#pragma once
// The app-wide state classes other headers name by reference only, declared without their
// definitions.

namespace nerovik::state {
class AppActions;
class AppGlobalState;
class AppProviders;
class SystemProxy;
}  // namespace nerovik::state
