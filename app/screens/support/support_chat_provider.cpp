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
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  if (controller_) controller_->dispose();
  controller_.reset();
  if (inputs.baseUrl.isEmpty() || inputs.websiteToken.isEmpty() ||
      inputs.status == records::AuthStatus::unknown)
    return;
  SupportChatSetup setup = common_;
  setup.baseUrl = inputs.baseUrl;
  setup.websiteToken = inputs.websiteToken;
  setup.userKey =
      inputs.status == records::AuthStatus::loggedIn ? inputs.email.trimmed().toLower() : QString();
  controller_ =
      SupportChatController::create(setup, storageFor_(setup.websiteToken, setup.userKey));
}

SupportOverlayState::SupportOverlayState(std::function<void()> changed)
    : changed_(std::move(changed)) {}

void SupportOverlayState::update(bool visible, bool chatConfigured, const QString& email) {
  visible_ = visible;
  if (email != email_) {
    email_ = email;
    if (openedOnce_) ++panelKey_;
  }
  open_ = visible && chatConfigured;
  if (open_) {
    openedOnce_ = true;
    discard_.stop();
  } else if (openedOnce_ && !discard_.isActive()) {
    discard_.start(kDiscardClosedPanel, [this] {
      if (!openedOnce_ || visible_) return;
      openedOnce_ = false;
      if (changed_) changed_();
    });
  }
}

}  // namespace nerovik::support
