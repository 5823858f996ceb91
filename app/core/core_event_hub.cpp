/*
 * Queues messages pushed by the core and hands them to the registered listeners on a later turn of
 * the event loop. A push schedules at most one delivery, which drains the queue in arrival order,
 * reads each message and calls the listener method that matches its type. A message that can't be
 * read is logged and dropped without holding up those behind it. Listeners are plain pointers that
 * the hub doesn't own, so they must be removed before they die.
 */
#include "app/core/core_event_hub.h"

#include <QMetaObject>
#include <algorithm>
#include <iterator>
#include <utility>

#include "app/shell/app_log.h"

namespace nerovik::core {

CoreEventHub& CoreEventHub::instance() {
  static CoreEventHub hub;
  return hub;
}

void CoreEventHub::addListener(CoreEventListener* listener) {
  listeners_.push_back(listener);
}

void CoreEventHub::removeListener(CoreEventListener* listener) {
  // Removes every entry equal to the pointer, so a listener that was added twice is gone after one
  // call.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CoreEventHub::push(Json message) {
  queue_.push_back(std::move(message));
  if (deliveryScheduled_) return;
  deliveryScheduled_ = true;
  QMetaObject::invokeMethod(
      this, [this] { deliverQueued(); }, Qt::QueuedConnection);
}

void CoreEventHub::deliverQueued() {
  // Cleared before draining, so that a push made by a listener during delivery can schedule
  // another turn. The loop usually takes that message already, and the extra turn then finds the
  // queue empty.
  deliveryScheduled_ = false;
  while (!queue_.empty()) {
    Json message = std::move(queue_.front());
    queue_.pop_front();
    deliver(message);
  }
}

void CoreEventHub::deliver(const Json& message) {
  if (message.empty()) return;
  AppMessage read;
  try {
    read = readAppMessage(message);
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("core message error: ") + QString::fromUtf8(failure.what()));
    return;
  }
  using Handler = void (CoreEventListener::*)(const Json&);
  static constexpr std::pair<records::AppMessageType, Handler> kHandlers[] = {
      {records::AppMessageType::log, &CoreEventListener::onLog},
      {records::AppMessageType::delay, &CoreEventListener::onDelay},
      {records::AppMessageType::request, &CoreEventListener::onRequest},
      {records::AppMessageType::loaded, &CoreEventListener::onLoaded},
  };
  const auto handler =
      std::find_if(std::begin(kHandlers), std::end(kHandlers),
                   [&read](const auto& entry) { return entry.first == read.type; });
  if (handler == std::end(kHandlers)) return;
  // A copy: a listener may remove itself while being called.
  const auto listeners = listeners_;
  for (CoreEventListener* listener : listeners)
    (listener->*handler->second)(read.data);
}

}  // namespace nerovik::core
