#pragma once

#include <memory>
#include <string>

#include "app/records/settings.h"
#include "app/state/app_global_state.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// A cell that mirrors one field of AppGlobalState's runtime record or settings record: it starts
// from the field's current value and, on each change, gives the record the new field before
// anyone is told, so code reading AppGlobalState already sees it. (The runtime record makes its
// copy when next read: its fields change many times a second.)
template <class T>
class GlobalStateNotifier : public StateCell<T> {
 public:
  using Ptr = typename StateCell<T>::Ptr;

  GlobalStateNotifier(std::string debugName, AppGlobalState& global, T AppState::*field)
      : StateCell<T>(std::move(debugName), (*global.appState()).*field,
                     [&global, field, key = this](const Ptr& next) {
                       global.setAppStateField(
                           key, [field, next](AppState& state) { state.*field = *next; });
                     }) {}

  GlobalStateNotifier(std::string debugName, AppGlobalState& global, T records::Config::*field)
      : StateCell<T>(std::move(debugName), (*global.config()).*field,
                     [&global, field](const Ptr& next) {
                       auto copy = std::make_shared<records::Config>(*global.config());
                       (*copy).*field = *next;
                       global.setConfig(std::move(copy));
                     }) {}
};

}  // namespace nerovik::state
