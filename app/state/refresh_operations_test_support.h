#pragma once

#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/sleep.h"
#include "app/state/refresh_operations.h"

namespace nerovik::state {

// Records every call with the app clock's time in whole seconds ("900 refreshIfStale 840").
// Operations that the tests give a duration take that long on the clock; a failing one throws
// at its end.
class RecordingRefreshOperations : public PanelOperations,
                                   public RemoteConfigOperations,
                                   public UpdateOperations {
 public:
  QCoro::Task<> restoreSignIn() override {
    record("restoreSignIn");
    co_await runtime::sleepFor(restoreTakes);
    record("restoreSignIn done");
  }
  QCoro::Task<> refreshIfStale(std::chrono::seconds maxAge) override {
    record("refreshIfStale " + std::to_string(maxAge.count()));
    if (refreshTakes.count() == 0) co_return;
    co_await runtime::sleepFor(refreshTakes);
    record("refreshIfStale done");
  }
  void refreshPanelLists() override { record("refreshPanelLists"); }
  QCoro::Task<> signOut() override {
    record("signOut");
    co_return;
  }
  QCoro::Task<> refreshIfOlderThan(std::chrono::seconds maxAge) override {
    record("refreshIfOlderThan " + std::to_string(maxAge.count()));
    if (configRefreshFails) throw std::runtime_error("no network");
    co_return;
  }
  Subscription onConfigDelivered(std::function<void()> delivered) override {
    configDelivered = std::move(delivered);
    return Subscription([this] { configDelivered = nullptr; });
  }
  void setSilentUpdateCheck(std::function<void()> check) override {
    installedCheck = std::move(check);
  }
  QCoro::Task<> checkForUpdateSilently() override {
    record("checkForUpdateSilently");
    co_await runtime::sleepFor(checkTakes);
    if (checkFails) throw std::runtime_error("no navigator");
  }
  QCoro::Task<> dailySubscriptionRefresh(bool refreshPanelFirst) override {
    record(refreshPanelFirst ? "dailySubscriptionRefresh first" : "dailySubscriptionRefresh");
    if (dailyFails) throw std::runtime_error("panel unreachable");
    co_return;
  }

  void record(const std::string& call) {
    const auto seconds = runtime::appClock().monotonic().count() / 1000;
    calls.push_back(std::to_string(seconds) + " " + call);
  }

  std::vector<std::string> calls;
  runtime::Millis restoreTakes{0};
  runtime::Millis refreshTakes{0};
  runtime::Millis checkTakes{0};
  bool checkFails = false;
  bool configRefreshFails = false;
  bool dailyFails = false;
  std::function<void()> configDelivered;
  std::function<void()> installedCheck;
};

}  // namespace nerovik::state
