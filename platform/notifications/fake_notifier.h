#pragma once
// Test double of the notifier: records what it was asked to show and answers at once.

#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/notifications.h"

namespace platform::notifications {

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };
  void Show(const std::string& title, const std::string& body, ShowDone done) override {
    shown.push_back({title, body});
    if (done) done(fail_with);
  }
  std::vector<Shown> shown;
  std::optional<std::string> fail_with;  // every Show fails with this text
};

}  // namespace platform::notifications
