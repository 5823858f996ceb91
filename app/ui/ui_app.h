#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlEngine>
#include <functional>

#include "app/ui/login_page_model.h"
#include "app/ui/message_overlay.h"
#include "app/ui/perf_overlay.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/toasts.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_texts.h"
#include "app/ui/ui_theme.h"

namespace nerovik::ui {

// Everything the screens bind to, reachable in QML as the singleton `Ui`. The app creates one
// before it loads the screens.
class UiApp : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Ui)
  QML_SINGLETON
  Q_PROPERTY(UiTheme* theme READ theme CONSTANT)
  Q_PROPERTY(UiTexts* texts READ texts CONSTANT)
  Q_PROPERTY(ShellTabs* tabs READ tabs CONSTANT)
  Q_PROPERTY(Toasts* toasts READ toasts CONSTANT)
  Q_PROPERTY(MessageOverlay* messages READ messages CONSTANT)
  Q_PROPERTY(UiSession* session READ session CONSTANT)
  Q_PROPERTY(PerfOverlay* perf READ perf CONSTANT)
  Q_PROPERTY(LoginPageModel* signIn READ signIn CONSTANT)

 public:
  // Not default-constructible: QML must take this instance (create), never make its own.
  explicit UiApp(QObject* parent);
  ~UiApp() override;

  // The instance the QML singleton hands out.
  static UiApp* instance();
  static UiApp* create(QQmlEngine*, QJSEngine*);

  UiTheme* theme() { return &theme_; }
  UiTexts* texts() { return &texts_; }
  ShellTabs* tabs() { return &tabs_; }
  Toasts* toasts() { return &toasts_; }
  MessageOverlay* messages() { return &messages_; }
  UiSession* session() { return &session_; }
  PerfOverlay* perf() { return &perf_; }
  LoginPageModel* signIn() { return &signIn_; }
  PerfRecorder& recorder() { return recorder_; }

  // What the close button does; until set, the window closes.
  void setCloseRequest(std::function<void()> close) { closeRequest_ = std::move(close); }
  Q_INVOKABLE void requestClose(QObject* window);

 private:
  UiTheme theme_;
  UiTexts texts_;
  ShellTabs tabs_;
  Toasts toasts_;
  MessageOverlay messages_;
  UiSession session_;
  PerfRecorder recorder_;
  PerfOverlay perf_{recorder_};
  LoginPageModel signIn_{toasts_};
  std::function<void()> closeRequest_;
};

// Registers the QML module "Nerovik.Ui" with its C++ types (the module is built into a static
// library, whose registration a program must pull in) and lets `engine` find its QML files.
void registerUiModule(QQmlEngine& engine);

// The module's root screen.
inline constexpr const char* kMainQml = "qrc:/Nerovik/Ui/qml/Main.qml";

}  // namespace nerovik::ui
