#include "bridge/log_forwarder.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "bridge/send.h"
#include "log/log.h"

namespace tarsel::bridge {

namespace {

std::mutex subscription_mu;
std::optional<log::Subscription> subscription;

void StopLocked() {
  if (!subscription) return;
  // Closing the queue ends the forwarding thread once it has drained it.
  log::UnSubscribe(*subscription);
  subscription.reset();
}

void Forward(log::Subscription events) {
  while (std::optional<log::Event> event = events->Receive()) {
    if (event->LogLevel < log::Level()) continue;
    Json payload;
    log::to_json(payload, *event);
    trySendMessage(Message{"log", std::move(payload)});
  }
}

}  // namespace

Immediate onStartLog(const Json&) {
  std::lock_guard lock(subscription_mu);
  StopLocked();
  subscription = log::Subscribe();
  std::thread(Forward, *subscription).detach();
  return {true};
}

Immediate onStopLog(const Json&) {
  std::lock_guard lock(subscription_mu);
  StopLocked();
  return {true};
}

}  // namespace tarsel::bridge
