#pragma once

#include <QObject>
#include <deque>
#include <vector>

#include "app/core/bridge_records.h"

namespace nerovik::core {

// Receives what the core pushes; the app's root state registers one.
class CoreEventListener {
 public:
  virtual ~CoreEventListener() = default;
  virtual void onLog(const Json& data) = 0;
  virtual void onDelay(const Json& data) = 0;
  virtual void onRequest(const Json& data) = 0;
  virtual void onLoaded(const Json& data) = 0;
};

// Fans pushed messages out to the listeners, one by one and after the dispatch that queued
// them has returned (through the event loop).
class CoreEventHub : public QObject {
  Q_OBJECT
 public:
  static CoreEventHub& instance();

  void addListener(CoreEventListener* listener);
  void removeListener(CoreEventListener* listener);
  // Queues one pushed map; an empty map is ignored when its turn comes.
  void push(Json message);

 private:
  void deliverQueued();
  void deliver(const Json& message);

  std::vector<CoreEventListener*> listeners_;
  std::deque<Json> queue_;
  bool deliveryScheduled_ = false;
};

}  // namespace nerovik::core
