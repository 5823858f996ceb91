#include "runner/window/win32_window.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QResizeEvent>

#include "platform/desktop_theme/desktop_theme.h"
#include "platform/display_scale/display_scale.h"

namespace nerovik::runner {

int Win32Window::activeWindowCount_ = 0;

class Win32Window::EventForwarder final : public QObject {
 public:
  explicit EventForwarder(Win32Window& owner) : owner_(owner) {}
  bool eventFilter(QObject*, QEvent* event) override { return owner_.HandleWindowMessage(event); }

 private:
  Win32Window& owner_;
};

Win32Window::Win32Window(std::unique_ptr<platform::instance::RunningInstance> runningInstance)
    : runningInstance_(std::move(runningInstance)) {
  ++activeWindowCount_;
}

Win32Window::~Win32Window() {
  --activeWindowCount_;
  TearDown();
}

bool Win32Window::OpenWindow(const std::string& title, Point origin, Size size) {
  if (singleInstance_) {
    if (!runningInstance_) {
      runningInstance_ = platform::instance::MakeRunningInstance(kWindowClassName, title);
    }
    if (runningInstance_->ActivateExisting()) return false;
  }
  TearDown();

  const auto scaled =
      platform::display_scale::Scale({origin.x, origin.y, size.width, size.height},
                                     platform::display_scale::ScaleFactorAt(origin.x, origin.y));
  windowHandle_ = std::make_unique<QQuickWindow>();
  windowHandle_->setTitle(QString::fromStdString(title));
  windowHandle_->setGeometry(scaled.x, scaled.y, scaled.width, scaled.height);
  forwarder_ = std::make_unique<EventForwarder>(*this);
  windowHandle_->installEventFilter(forwarder_.get());
  if (singleInstance_) runningInstance_->Announce([this] { BringToFront(); });
  platform::desktop_theme::ApplySystemTheme(windowHandle_->winId());
  return OnWindowCreated();
}

void Win32Window::AttachContent(QQuickItem* content) {
  contentWindow_ = content;
  if (!windowHandle_ || !content) return;
  content->setParentItem(windowHandle_->contentItem());
  content->setSize(windowHandle_->contentItem()->size());
  content->forceActiveFocus();
}

QRect Win32Window::ContentArea() const {
  return windowHandle_ ? QRect(QPoint(0, 0), windowHandle_->size()) : QRect();
}

void Win32Window::TearDown() {
  OnWindowDestroyed();
  contentWindow_ = nullptr;
  if (windowHandle_) windowHandle_->removeEventFilter(forwarder_.get());
  windowHandle_.reset();
  forwarder_.reset();
}

void Win32Window::BringToFront() {
  if (!windowHandle_) return;
  if (windowHandle_->visibility() == QWindow::Minimized) {
    windowHandle_->showNormal();
  } else if (windowHandle_->visibility() == QWindow::Maximized) {
    windowHandle_->showMaximized();
  } else {
    windowHandle_->show();
  }
  windowHandle_->raise();
  windowHandle_->requestActivate();
}

bool Win32Window::HandleWindowMessage(QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (contentWindow_) contentWindow_->setSize(static_cast<QResizeEvent*>(event)->size());
      return false;
    case QEvent::FocusIn:
      if (contentWindow_) contentWindow_->forceActiveFocus();
      return false;
    case QEvent::ThemeChange:
      platform::desktop_theme::ApplySystemTheme(windowHandle_->winId());
      return false;
    case QEvent::Close:
      // The window goes away for good: release what hangs on it, then end the loop.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this] {
            TearDown();
            if (quitWhenDestroyed_) QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
      return false;
    default:
      return false;
  }
}

}  // namespace nerovik::runner
