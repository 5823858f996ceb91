#pragma once
// Test double: records the URLs it is asked to open and answers with a fixed shell result,
// refusing what the system opener refuses.
#include <string>
#include <vector>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {

class FakeUrlOpener final : public UrlOpener {
 public:
  explicit FakeUrlOpener(std::int64_t resultCode = 33) : resultCode_(resultCode) {}
  OpenResult Open(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    opened.emplace_back(url);
    return {ShellExecuteSucceeded(resultCode_), resultCode_};
  }
  std::vector<std::string> opened;

 private:
  std::int64_t resultCode_;
};

}  // namespace nerovik::platform::urlopener
