#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <vector>

#include "app/shell/error_actions.h"
#include "app/shell/error_info.h"

namespace nerovik::shell {

// The row of action buttons under an error message: what it offers and what a tap does. The
// view draws one ghost button per entry (36 high) in a centred wrap.
class ErrorCard {
 public:
  struct Button {
    NvErrorAction action;
    QString label;
    QString icon;
  };

  // A message the pages showed: its record comes from the ErrorRegistry (none once forgotten).
  ErrorCard(ErrorActionHost& host, const QString& message, std::function<void()> retry,
            bool allowSwitchLine = false);
  // An error object: classified with `stage`, without logging.
  ErrorCard(ErrorActionHost& host, const std::exception& error, std::function<void()> retry,
            bool allowSwitchLine = false, NvErrorStage stage = NvErrorStage::load);

  // Never empty: retry when nothing else is offered.
  const std::vector<Button>& buttons() const { return buttons_; }
  void tap(NvErrorAction action) const;

 private:
  void offer(const std::vector<NvErrorAction>& actions);

  ErrorActionHost& host_;
  std::function<void()> retry_;
  std::vector<Button> buttons_;
};

}  // namespace nerovik::shell
