/*
 * Holds the state of a single toast and its hide timer. Both action variants go through show,
 * which clears the old buttons, and then add their own and restart the timer with the longer time.
 */
#include "app/ui/toasts.h"

namespace nerovik::ui {

Toasts::Toasts(QObject* parent) : QObject(parent) {}

void Toasts::show(const QString& message, bool error, const QString& icon) {
  message_ = message;
  error_ = error;
  icon_ = !icon.isEmpty() ? icon : error ? QStringLiteral("error") : QStringLiteral("check_circle");
  visible_ = true;
  actionLabel_.clear();
  action_ = nullptr;
  actions_.clear();
  ++serial_;
  hideTimer_.start(kShown, [this] { hide(); });  // restarting drops the previous toast's end
  emit changed();
}

void Toasts::showAction(const QString& message, const QString& label,
                        std::function<void()> action) {
  show(message, true);
  actionLabel_ = label;
  action_ = std::move(action);
  hideTimer_.start(kActionShown, [this] { hide(); });
  emit changed();
}

void Toasts::runAction() {
  // Taken out before hide, which would drop it, and run after hide, so that a toast shown by the
  // action itself stays up.
  std::function<void()> action = std::move(action_);
  action_ = nullptr;
  hide();
  if (action) action();
}

void Toasts::showActions(const QString& message, std::vector<Action> actions) {
  show(message, true);
  actions_ = std::move(actions);
  hideTimer_.start(kActionShown, [this] { hide(); });
  emit changed();
}

QStringList Toasts::actionLabels() const {
  QStringList labels;
  for (const Action& action : actions_)
    labels << action.label;
  return labels;
}

void Toasts::runActionAt(int index) {
  if (index < 0 || index >= static_cast<int>(actions_.size())) return;
  std::function<void()> run = std::move(actions_[static_cast<std::size_t>(index)].run);
  // Emptying the list makes a second press fail the range check above.
  actions_.clear();
  hide();
  if (run) run();
}

void Toasts::hide() {
  hideTimer_.stop();
  // A toast that is gone offers nothing: its action is dropped with it.
  action_ = nullptr;
  // The entries stay and only their callbacks go, so the labels remain readable, but runActionAt
  // finds nothing to run.
  for (Action& action : actions_)
    action.run = nullptr;
  // Hiding a toast that is already gone emits no signal.
  if (!visible_) return;
  visible_ = false;
  emit changed();
}

}  // namespace nerovik::ui
