/*
 * Keeps one support chat in step with the configured channels and the panel's sign-in state, and
 * offers it to QML. Session changes and setOpen() run through update(), which refreshes the
 * provider, then the overlay, then the page model, and ends with changed(). What the user asked
 * for is kept in wantOpen_, apart from whether the panel is really open, which the overlay works
 * out.
 */
#include "app/screens/running/support_screens.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/panel/panel_notifier.h"
#include "app/screens/support/chat_identity.h"
#include "app/screens/support/chat_storage.h"
#include "app/screens/support/support_browser.h"
#include "app/shell/ui_language.h"
#include "app/ui/ui_texts.h"

namespace nerovik::support {

SupportScreens::SupportScreens(Sources sources)
    : sources_(std::move(sources)),
      provider_(
          [this](const QString& token, const QString& userKey) {
            // Uses the member, because the constructor's parameter has been moved from. sources_
            // is declared before provider_ and is therefore initialised first.
            return ChatStorage(sources_.credentials, sources_.preferences, sources_.blobs, token,
                               userKey);
          },
          SupportChatSetup{{},
                           {},
                           {},
                           [this] {
                             // Evaluated at each call, so the identity matches the sign-in state
                             // and language of that moment. The user agent and the language flag
                             // below are passed once, at construction.
                             return chatIdentity(sources_.session.state(), sources_.appVersion,
                                                 shell::isEnglishUi());
                           },
                           sources_.userAgent,
                           shell::isEnglishUi()}),
      overlay_([this] { emit changed(); }) {
  sources_.session.onStateChanged([this](const panel::PanelState&) { update(); });
  if (sources_.texts) {
    connect(sources_.texts, &ui::UiTexts::changed, this, [this] {
      if (page_) page_->setEnglish(shell::isEnglishUi());
      emit changed();
    });
  }
  // Builds the first page model, so page() is not null after construction even when there is no
  // controller.
  update();
}

SupportScreens::~SupportScreens() {
  // controller() hands out shared ownership, so another holder may keep the object alive; it is
  // disposed here without waiting for the last reference.
  if (provider_.controller()) provider_.controller()->dispose();
}

void SupportScreens::exposeTo(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("supportChat"), this);
}

void SupportScreens::update() {
  const shell::SupportChannels channels = sources_.channels();
  const panel::PanelState& state = sources_.session.state();
  const QString email = state.user ? state.user->email : QString();
  // Kept only to compare addresses: the provider's update may replace the controller, so this
  // pointer must not be dereferenced afterwards.
  const SupportChatController* before = provider_.controller().get();
  provider_.update({channels.chatBaseUrl, channels.chatWebsiteToken, state.status, email});
  overlay_.update(wantOpen_, shell::hasSupportChat(channels), email);
  // A page model is made for one controller, so a different controller needs a new model. This
  // comes before the open check because a fresh model has to be given the open state again.
  if (!page_ || provider_.controller().get() != before) showController();
  if (page_->open() != overlay_.open()) page_->setOpen(overlay_.open());
  emit changed();
}

void SupportScreens::showController() {
  auto page = std::make_unique<SupportChatPageModel>(provider_.controller(), shell::isEnglishUi(),
                                                     sources_.pictures);
  // Destroys the previous model. Whoever holds the old page() has to fetch it again on changed(),
  // which update() emits after this.
  page_ = std::move(page);
}

void SupportScreens::setOpen(bool open) {
  // Stored even when no chat is configured; each later update() hands the wish to the overlay
  // again.
  wantOpen_ = open;
  update();
}

void SupportScreens::contactSupport() {
  const shell::SupportChannels channels = sources_.channels();
  if (shell::hasSupportChat(channels)) {
    setOpen(true);
    return;
  }
  const QUrl page(channels.supportUrl.trimmed());
  if (shell::isHttpUrlWithHost(page)) {
    // The return below also follows a failed launch, so the user gets the error toast without the
    // "not available" one.
    if (!shell::openExternalUrl(page, sources_.browser) && sources_.toast)
      sources_.toast(shell::pickText(QStringLiteral("无法打开客服链接"),
                                     QStringLiteral("Cannot open the support link")),
                     true, {});
    return;
  }
  if (sources_.toast)
    sources_.toast(shell::pickText(QStringLiteral("暂未开通在线客服"),
                                   QStringLiteral("Live support isn't available yet")),
                   false, QStringLiteral("support_agent"));
}

bool SupportScreens::openInBrowser() {
  return openSupportInBrowser(sources_.channels(), provider_.controller().get(), sources_.browser);
}

}  // namespace nerovik::support
