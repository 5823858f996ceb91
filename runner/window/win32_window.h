#pragma once

#include <QQuickWindow>
#include <memory>
#include <string>

#include "platform/instance/running_instance.h"

class QQuickItem;

namespace nerovik::runner {

// A top-level window with virtual hooks for what derived windows add. It is created hidden and
// keeps a single instance of the program: opening it first looks for a running copy and brings
// that one forward instead.
class Win32Window {
 public:
  struct Point {
    int x = 0;
    int y = 0;
  };
  struct Size {
    int width = 0;
    int height = 0;
  };

  // The class name that, with the title, identifies the program's window to later starts.
  static constexpr char kWindowClassName[] = "NEROVIK_RUNNER_WINDOW";

  // `runningInstance` finds a running copy; null uses the platform's lookup for the window's
  // class and title.
  explicit Win32Window(std::unique_ptr<platform::instance::RunningInstance> runningInstance = {});
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // True when the window exists and OnWindowCreated succeeded; false when a running copy was
  // brought forward instead or the window could not be made. The window stays hidden.
  bool OpenWindow(const std::string& title, Point origin, Size size);

  void SetSingleInstance(bool singleInstance) { singleInstance_ = singleInstance; }
  void SetQuitWhenDestroyed(bool quitWhenDestroyed) { quitWhenDestroyed_ = quitWhenDestroyed; }

  // Makes `content` fill the window and gives it the keyboard focus.
  void AttachContent(QQuickItem* content);
  QRect ContentArea() const;

  // Calls OnWindowDestroyed and destroys the window when there is one.
  void TearDown();

  QQuickWindow* WindowHandle() const { return windowHandle_.get(); }

  // Restores the window (minimised, maximised or hidden) and brings it to the front.
  void BringToFront();

  static int ActiveWindowCount() { return activeWindowCount_; }

 protected:
  // Sees every event of the window before Qt does; true when the event is consumed.
  virtual bool HandleWindowMessage(QEvent* event);
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

 private:
  class EventForwarder;

  bool quitWhenDestroyed_ = false;
  bool singleInstance_ = true;
  std::unique_ptr<platform::instance::RunningInstance> runningInstance_;
  std::unique_ptr<QQuickWindow> windowHandle_;
  std::unique_ptr<EventForwarder> forwarder_;
  QQuickItem* contentWindow_ = nullptr;
  static int activeWindowCount_;
};

}  // namespace nerovik::runner
