#include "app/lines/screen_action.h"

#include <exception>

#include "app/shell/app_log.h"

namespace nerovik::lines {

QCoro::Task<void> runScreenAction(QCoro::Task<void> action, QString label) {
  try {
    co_await std::move(action);
  } catch (const std::exception& failure) {
    shell::AppLog::log(label + QStringLiteral(" failed: ") + QString::fromUtf8(failure.what()));
  }
}

}  // namespace nerovik::lines
