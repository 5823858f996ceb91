#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace nerovik::host {

class MethodMessenger;

// What the runner hands to the application's entry point: the argument list, the QML engine,
// the hidden top-level window and the messenger of the method channels. All of it lives on the
// UI thread and outlives the application's use of it.
class Host {
 public:
  virtual ~Host() = default;

  // The command-line arguments after the program name, UTF-8, in order ("--quit" included).
  virtual const std::vector<std::string>& Arguments() const = 0;
  virtual QQmlEngine& Engine() = 0;
  // The top-level window. The runner never shows it: the application decides.
  virtual QQuickWindow& Window() = 0;
  virtual MethodMessenger& Messenger() = 0;
  // Makes `item` the window's content, filling it and following its size.
  virtual void SetContent(QQuickItem* item) = 0;
  // The core's mixed port while the application points the system proxy at it, 0 once it no
  // longer does. When the log-on session ends, the runner turns off a system proxy that points at
  // this port on this machine, and no other.
  virtual void SetSystemProxyPort(std::uint16_t port) = 0;
};

// The application library exports one C function under this name.
inline constexpr char kAppEntryPointName[] = "nerovik_app_main";
using AppEntryPoint = void (*)(Host& host);

}  // namespace nerovik::host
