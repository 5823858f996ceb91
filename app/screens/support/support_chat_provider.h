#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/records/enums.h"
#include "app/runtime/timer.h"
#include "app/screens/support/support_chat_controller.h"

namespace nerovik::support {

// Holds the chat's one controller and builds a new one whenever the chat base, the website
// token, the sign-in status or the signed-in e-mail changes; the previous one is disposed.
class SupportChatProvider {
 public:
  struct Inputs {
    QString baseUrl;
    QString websiteToken;
    records::AuthStatus status = records::AuthStatus::unknown;
    QString email;
    bool operator==(const Inputs&) const = default;
  };
  // Everything a new controller needs but the inputs: its storage (for a website token and user
  // key) and the rest of its setup.
  using StorageFor =
      std::function<ChatStorage(const QString& websiteToken, const QString& userKey)>;

  SupportChatProvider(StorageFor storageFor, SupportChatSetup common);
  ~SupportChatProvider();
  SupportChatProvider(const SupportChatProvider&) = delete;
  SupportChatProvider& operator=(const SupportChatProvider&) = delete;

  // None while the chat is not configured, the sign-in state is unknown, or the chat base is
  // not one the app may talk to.
  void update(const Inputs& inputs);
  const std::shared_ptr<SupportChatController>& controller() const { return controller_; }

 private:
  StorageFor storageFor_;
  SupportChatSetup common_;
  std::optional<Inputs> inputs_;
  std::shared_ptr<SupportChatController> controller_;
};

// When the chat panel exists: built the first time it opens, kept while closed so that the
// conversation, the typed text and the scroll position survive, discarded after 120 s closed,
// and rebuilt (a new key) when the signed-in account changes.
class SupportOverlayState {
 public:
  explicit SupportOverlayState(std::function<void()> changed);

  // What the overlay reads at each build: whether the panel is asked to be visible, whether the
  // chat is configured, and the signed-in e-mail.
  void update(bool visible, bool chatConfigured, const QString& email);

  bool open() const { return open_; }
  bool openedOnce() const { return openedOnce_; }
  int panelKey() const { return panelKey_; }

 private:
  std::function<void()> changed_;
  bool open_ = false;
  bool openedOnce_ = false;
  bool visible_ = false;
  int panelKey_ = 0;
  QString email_;
  runtime::Timer discard_;
};

}  // namespace nerovik::support
