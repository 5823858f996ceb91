// The system tray on a real X server (Xvfb) whose tray comes up after the app: the test itself
// becomes the tray's manager (the "_NET_SYSTEM_TRAY_S0" selection, then the MANAGER
// announcement), as a desktop panel starting late does, and sees the icon ask to be docked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <string>

#include "platform/tray/tray.h"

namespace platform::tray {
namespace {

constexpr std::uint32_t kRequestDock = 0;  // the tray protocol's SYSTEM_TRAY_REQUEST_DOCK

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &free);
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

// A desktop panel's tray as far as the icon sees it: it owns the selection and reads dock
// requests sent to its window.
class LateTray {
 public:
  explicit LateTray(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    selection_ = Atom(connection_, "_NET_SYSTEM_TRAY_S0");
    opcode_ = Atom(connection_, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_flush(connection_);
  }
  ~LateTray() { xcb_disconnect(connection_); }

  void ComeUp() {
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen_->root;
    manager.type = Atom(connection_, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection_;
    manager.data.data32[2] = window_;
    xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    xcb_flush(connection_);
  }

  // True once an icon has asked to be docked.
  bool DockRequested() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const bool dock =
          (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->type == opcode_ &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[1] == kRequestDock;
      free(event);
      if (dock) docked_ = true;
    }
    return docked_;
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t opcode_ = XCB_ATOM_NONE;
  bool docked_ = false;
};

TEST(SystemTrayOnX, ATrayComingUpAfterTheAppGetsTheIcon) {
  QProcess xvfb;
  xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  if (!xvfb.waitForStarted(5000)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(xvfb.waitForReadyRead(10000));
  const std::string display = ":" + xvfb.readAllStandardOutput().trimmed().toStdString();
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No session bus: Qt's tray is the X11 one, not the D-Bus one.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  int argc = 1;
  char name[] = "tray_ui_test";
  char* argv[] = {name, nullptr};
  {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString iconFile = dir.filePath("icon.png");
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(iconFile));

    LateTray panel(display);
    auto tray = MakeSystemTray();
    tray->SetIcon(iconFile.toStdString());
    tray->SetMenu({{MenuEntry::Kind::normal, "show", "Show", false, false, {}}});
    EXPECT_FALSE(tray->Available());

    panel.ComeUp();
    QElapsedTimer waited;
    waited.start();
    while (!panel.DockRequested() && waited.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      tray->SetTooltip("Nerovik · Connected");  // the next rebuild of the menu and tooltip
    }
    EXPECT_TRUE(tray->Available());
    EXPECT_TRUE(panel.DockRequested());
  }
  xvfb.kill();
  xvfb.waitForFinished(5000);
}

}  // namespace
}  // namespace platform::tray
