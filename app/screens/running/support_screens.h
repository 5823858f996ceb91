#pragma once
// The support chat as the running app shows it over the shell and the sign-in page: one
// controller for the bootstrap configuration's chat and the signed-in user, the panel's page
// model over it, whether the panel is open, and the browser fallback.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/panel/panel_fwd.h"
#include "app/screens/support/support_chat_page_model.h"
#include "app/screens/support/support_chat_provider.h"
#include "app/shell/error_actions.h"
#include "app/shell/external_url.h"
#include "app/storage/storage_fwd.h"

class QQmlEngine;

namespace nerovik::ui {
class UiTexts;
}

namespace nerovik::support {

// Made once after the services; the overlay reaches it as the context object "supportChat".
class SupportScreens : public QObject {
  Q_OBJECT
  // The panel's model; its controller is none while the chat is not configured or allowed.
  Q_PROPERTY(QObject* page READ page NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  // The panel was opened and is not discarded yet (it keeps the typed text while closed).
  Q_PROPERTY(bool built READ built NOTIFY changed)
  // Changes when the signed-in account does while the panel is built: the panel is built anew.
  Q_PROPERTY(int panelKey READ panelKey NOTIFY changed)
  // The configuration names an in-app chat, respectively some way to reach support.
  Q_PROPERTY(bool canChat READ canChat NOTIFY changed)
  Q_PROPERTY(bool canContact READ canContact NOTIFY changed)

 public:
  struct Sources {
    storage::CredentialStore& credentials;
    storage::PreferencesStore& preferences;
    storage::BlobStore& blobs;
    panel::PanelNotifier& session;
    // The current bootstrap configuration's channels (the built-in ones while none is held).
    std::function<shell::SupportChannels()> channels;
    QString appVersion;
    QString userAgent;
    shell::BrowserLaunch browser;
    // May be null: no picture picking or pasting.
    platform::picturesource::PictureSource* pictures = nullptr;
    // Shows a toast (text, error style, icon); may be empty: nothing is said.
    std::function<void(const QString& text, bool error, const QString& icon)> toast = {};
    // The interface's texts, whose language the panel and the launcher follow; may be null:
    // they keep the language they were made in.
    ui::UiTexts* texts = nullptr;
  };

  explicit SupportScreens(Sources sources);
  ~SupportScreens() override;

  void exposeTo(QQmlEngine& engine);
  // The configuration or the sign-in state changed: a new controller when they name another
  // chat or user.
  void update();

  QObject* page() const { return page_.get(); }
  bool open() const { return overlay_.open(); }
  bool built() const { return overlay_.openedOnce(); }
  int panelKey() const { return overlay_.panelKey(); }
  bool canChat() const { return shell::hasSupportChat(sources_.channels()); }
  bool canContact() const { return shell::canContactSupport(sources_.channels()); }
  const std::shared_ptr<SupportChatController>& controller() const {
    return provider_.controller();
  }

  Q_INVOKABLE void setOpen(bool open);
  // The support button, the tray and the error actions: the in-app chat when it is configured,
  // else the support page in the browser, else a toast saying there is no support yet.
  Q_INVOKABLE void contactSupport();
  // The header's button and the browser-only messages: the chat's page in the browser; false
  // when there is none or nothing took it.
  Q_INVOKABLE bool openInBrowser();

 signals:
  void changed();

 private:
  void showController();

  Sources sources_;
  SupportChatProvider provider_;
  SupportOverlayState overlay_;
  std::unique_ptr<SupportChatPageModel> page_;
  bool wantOpen_ = false;
};

}  // namespace nerovik::support
