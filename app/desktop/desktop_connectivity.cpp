/*
 * Translates the system's connection types into the app's kinds and carries each list to the
 * thread of `context_` as a queued call. The listener and the last list live in `Shared`, which
 * queued calls hold only weakly. Cancelling the subscription or destroying the object clears the
 * listener, so a list that is still queued is dropped on arrival.
 */
#include "app/desktop/desktop_connectivity.h"

#include <QMetaObject>
#include <QPointer>
#include <optional>

#include "platform/connectivity/connectivity.h"

namespace nerovik::desktop {
namespace {

using ::platform::connectivity::ConnectionType;
using state::ConnectionKind;

ConnectionKind kindOf(ConnectionType type) {
  switch (type) {
    case ConnectionType::bluetooth:
      return ConnectionKind::bluetooth;
    case ConnectionType::wifi:
      return ConnectionKind::wifi;
    case ConnectionType::ethernet:
      return ConnectionKind::ethernet;
    case ConnectionType::mobile:
      return ConnectionKind::mobile;
    case ConnectionType::vpn:
      return ConnectionKind::vpn;
    case ConnectionType::none:
      return ConnectionKind::none;
    // There is no default label, so a compiler that checks switches can point out a new type that
    // has no case here.
    case ConnectionType::satellite:
    case ConnectionType::other:
      break;
  }
  return ConnectionKind::other;
}

}  // namespace

// What the app thread keeps: the listener and the last list it heard.
struct DesktopConnectivity::Shared {
  Listener listener;
  // Empty until the first delivery, so even an empty first list differs from it and reaches the
  // listener.
  std::optional<std::vector<ConnectionKind>> last;
};

DesktopConnectivity::DesktopConnectivity(::platform::connectivity::ConnectivityWatcher& watcher)
    : watcher_(watcher), shared_(std::make_shared<Shared>()) {}

DesktopConnectivity::~DesktopConnectivity() {
  shared_->listener = nullptr;
}

state::Subscription DesktopConnectivity::subscribe(Listener listener) {
  shared_->listener = std::move(listener);
  QPointer<QObject> context(&context_);
  std::weak_ptr<Shared> shared = shared_;
  watcher_.Start([context, shared](::platform::connectivity::ConnectionTypes types) {
    std::vector<ConnectionKind> kinds;
    for (const auto type : types)
      kinds.push_back(kindOf(type));
    // Runs on the watch's thread: the list travels to the app's thread by the event loop.
    QMetaObject::invokeMethod(
        context.data(),
        [shared, kinds] {
          auto alive = shared.lock();
          if (!alive || !alive->listener) return;
          // The order counts in this comparison: ethernet twice in a row is delivered once, but
          // ethernet and vpn differ from vpn and ethernet.
          if (alive->last == kinds) return;
          alive->last = kinds;
          alive->listener(kinds);
        },
        Qt::QueuedConnection);
  });
  std::weak_ptr<Shared> cancelled = shared_;
  // Holding `Shared` weakly lets the subscription outlive this object; cancelling then does
  // nothing.
  return state::Subscription([cancelled] {
    if (auto alive = cancelled.lock()) alive->listener = nullptr;
  });
}

}  // namespace nerovik::desktop
