#pragma once

#include "app/lines/lines_page.h"

namespace nerovik::lines {

// A lines host that shows `state` and answers every action with nothing: for pictures and
// benchmarks of the screens, where no line is chosen and nothing connects.
class IdleLinesHost final : public LinesHost {
 public:
  LinesState state;
  LinesState linesState() const override { return state; }
  QCoro::Task<void> setAutoSelect(bool) override { co_return; }
  QCoro::Task<void> selectLine(std::string) override { co_return; }
  void showToast(const QString&, const QString&) override {}
  records::ConnStatus connectionStatus() const override { return records::ConnStatus::off; }
  bool connecting() const override { return false; }
  QCoro::Task<std::optional<QString>> toggleConnection() override { co_return std::nullopt; }
  void showErrorWithAction(const QString&, std::function<void()>) override {}
  void openHomeTab() override {}
  QCoro::Task<void> testGroupDelays() override { co_return; }
  QCoro::Task<std::optional<QString>> refreshSubscription() override { co_return std::nullopt; }
};

}  // namespace nerovik::lines
