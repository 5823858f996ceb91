#include "app/ui/message_overlay.h"

namespace nerovik::ui {

MessageOverlay::MessageOverlay(QObject* parent) : QObject(parent) {
  subscription_ =
      messages_.visible().listen([this](const auto&, const auto& next) { follow(*next); });
}

void MessageOverlay::follow(const std::vector<state::CommonMessage>& shown) {
  QString id;
  QString text;
  if (!shown.empty()) {
    id = QString::fromStdString(shown.back().id);
    text = QString::fromStdString(shown.back().text);
  }
  if (id == id_) return;  // an older message went; the newest stays on the card
  id_ = id;
  text_ = text;
  emit changed();
}

}  // namespace nerovik::ui
