#include "app/ui/ui_app.h"

#include <QQmlEngine>
#include <QWindow>

#include "app/screens/account/picture_provider.h"
#include "app/screens/account/picture_source.h"
#include "app/shell/local_pictures.h"
#include "app/ui/local_picture_provider.h"

void qml_register_types_Nerovik_Ui();

namespace nerovik::ui {
namespace {

UiApp* installed = nullptr;

}  // namespace

UiApp::UiApp(QObject* parent) : QObject(parent) {
  installed = this;
  connect(&perf_, &PerfOverlay::toast, &toasts_,
          [this](const QString& text, const QString& icon, bool error) {
            toasts_.show(text, error, icon);
          });
}

UiApp::~UiApp() {
  if (installed == this) installed = nullptr;
}

UiApp* UiApp::instance() {
  return installed;
}

UiApp* UiApp::create(QQmlEngine*, QJSEngine* engine) {
  engine->setObjectOwnership(installed, QJSEngine::CppOwnership);
  return installed;
}

void UiApp::requestClose(QObject* window) {
  if (closeRequest_) {
    closeRequest_();
  } else if (auto* w = qobject_cast<QWindow*>(window)) {
    w->close();
  }
}

void registerUiModule(QQmlEngine& engine) {
  static const bool once = [] {
    qml_register_types_Nerovik_Ui();
    return true;
  }();
  (void)once;
  engine.addImportPath(QStringLiteral("qrc:/"));  // where the module's qmldir lies
  // Remote pictures of panel texts are drawn only through the guarded provider.
  if (!engine.imageProvider(QLatin1String(account::kPictureProviderId))) {
    engine.addImageProvider(QLatin1String(account::kPictureProviderId),
                            new account::PictureProvider());
  }
  // Pictures held in memory (the one the user is about to send) come from here.
  if (!engine.imageProvider(QLatin1String(shell::kLocalPictureProviderId))) {
    engine.addImageProvider(QLatin1String(shell::kLocalPictureProviderId),
                            new LocalPictureProvider());
  }
}

}  // namespace nerovik::ui
