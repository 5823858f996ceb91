#pragma once
// Test double: a Windows shell that says whether the process is elevated, records what it was
// asked to hand explorer (as explorer would get it) and answers with a fixed shell result,
// refusing what the system shell refuses.
#include <string>
#include <vector>

#include "platform/urlopener/windows_shell.h"

namespace nerovik::platform::urlopener {

class FakeWindowsShell final : public WindowsShell {
 public:
  FakeWindowsShell(bool admin, std::int64_t resultCode) : admin_(admin), resultCode_(resultCode) {}
  bool IsUserAnAdmin() override { return admin_; }
  OpenResult OpenWithExplorer(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    explorerArguments.push_back(PercentEncodedForShell(url));
    return {ShellExecuteSucceeded(resultCode_), resultCode_};
  }
  std::vector<std::string> explorerArguments;

 private:
  bool admin_;
  std::int64_t resultCode_;
};

}  // namespace nerovik::platform::urlopener
