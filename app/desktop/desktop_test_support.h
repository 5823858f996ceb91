#pragma once
// Stand-ins shared by the desktop tests.

#include <string>
#include <vector>

#include "app/desktop/main_window.h"

namespace nerovik::desktop::testing {

// Records "show" and "hide" in order.
class RecordingWindow : public MainWindow {
 public:
  std::vector<std::string> calls;
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
};

}  // namespace nerovik::desktop::testing
