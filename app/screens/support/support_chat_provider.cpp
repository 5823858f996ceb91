/*
 * Keeps one chat controller matched to the current inputs and tracks how long the chat panel stays
 * built. Changed inputs make the provider snapshot and dispose the old controller, then create its
 * successor. The overlay state works separately: updates open or close the panel, and a timer
 * discards a closed one and reports it through the callback.
 */
#include "app/screens/support/support_chat_provider.h"

namespace nerovik::support {
namespace {

constexpr runtime::Millis kDiscardClosedPanel{120'000};

}  // namespace

SupportChatProvider::SupportChatProvider(StorageFor storageFor, SupportChatSetup common)
    : storageFor_(std::move(storageFor)), common_(std::move(common)) {}

SupportChatProvider::~SupportChatProvider() {
  if (controller_) controller_->dispose();
}

void SupportChatProvider::update(const Inputs& inputs) {
  // The stored inputs start empty, so the first call gets past this even with default values.
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  // What the previous conversation was still sending, and whose it was.
  struct Previous {
    QString baseUrl, websiteToken, userKey;
    std::optional<QString> contactToken;
    std::vector<ChatMessage> unsent;
  };
  std::optional<Previous> previous;
  if (controller_) {
    // Copied before dispose and reset, because the successor is created only after the old
    // controller is let go.
    previous =
        Previous{controller_->baseUrl(), controller_->websiteToken(), controller_->userKey(),
                 controller_->contact() ? std::optional<QString>(controller_->contact()->authToken)
                                        : std::nullopt,
                 controller_->unsentMessages()};
    controller_->dispose();
  }
  controller_.reset();
  if (inputs.baseUrl.isEmpty() || inputs.websiteToken.isEmpty() ||
      inputs.status == records::AuthStatus::unknown)
    return;
  SupportChatSetup setup = common_;
  setup.baseUrl = inputs.baseUrl;
  setup.websiteToken = inputs.websiteToken;
  // " ANN " and "ann" give one key; the empty key marks a guest below.
  setup.userKey =
      inputs.status == records::AuthStatus::loggedIn ? inputs.email.trimmed().toLower() : QString();
  controller_ =
      SupportChatController::create(setup, storageFor_(setup.websiteToken, setup.userKey));
  // A guest who signs in continues his conversation as the user (the stored contact moves with
  // him); what he was sending moves along too instead of vanishing with the guest's controller.
  // Another account's conversation never receives it.
  if (controller_ && previous && !previous->unsent.empty() && previous->userKey.isEmpty() &&
      !setup.userKey.isEmpty() && previous->baseUrl == setup.baseUrl &&
      previous->websiteToken == setup.websiteToken) {
    const std::optional<QString> contactToken =
        controller_->contact() ? std::optional<QString>(controller_->contact()->authToken)
                               : std::nullopt;
    // Two absent tokens also match, so a guest without a contact keeps his messages.
    if (contactToken == previous->contactToken) controller_->adoptUnsent(previous->unsent);
  }
}

SupportOverlayState::SupportOverlayState(std::function<void()> changed)
    : changed_(std::move(changed)) {}

void SupportOverlayState::update(bool visible, bool chatConfigured, const QString& email) {
  visible_ = visible;
  if (email != email_) {
    email_ = email;
    // Tested before openedOnce_ is set below, so a first update that brings the e-mail and opens
    // the panel leaves the key at 0.
    if (openedOnce_) ++panelKey_;
  }
  open_ = visible && chatConfigured;
  if (open_) {
    openedOnce_ = true;
    discard_.stop();
  } else if (openedOnce_ && !discard_.isActive()) {
    // A running countdown is not restarted: closed at 0 s and updated at 100 s, the panel still
    // goes at 120 s.
    discard_.start(kDiscardClosedPanel, [this] {
      if (!openedOnce_ || visible_) return;
      openedOnce_ = false;
      if (changed_) changed_();
    });
  }
}

}  // namespace nerovik::support
