#include "app/core/quick_start.h"

#include <future>

#include "app/runtime/worker.h"
#include "app/shell/app_log.h"

namespace nerovik::core {

namespace {

std::string recordText(const records::Json& value) {
  return value.dump(-1, ' ', false, records::Json::error_handler_t::replace);
}

// Wrapped: a worker cannot hand back a bare text, which it uses for its own error.
struct StartAnswer {
  std::string text;
};

}  // namespace

QCoro::Task<> quickStart(CoreLibrary& library, QuickStartInputs inputs) {
  shell::AppLog::log(QStringLiteral("quick start"));
  inputs.copyGeoAssets();
  inputs.settings.tun.enable = false;
  if (!inputs.hasCurrentProfile) co_return;
  auto building = inputs.buildSetupParams(inputs.settings);
  const records::SetupParams setup = co_await std::move(building);

  const std::string initText = recordText(records::WriteRecord(inputs.initParams));
  const std::string setupText = recordText(records::WriteRecord(setup));
  const std::string stateText = recordText(records::WriteRecord(inputs.state));
  // The library answers on a thread of its own; a worker waits for it so that this thread
  // goes on serving its events.
  auto starting = runtime::runOnWorker(QStringLiteral("quick-start"), [&] {
    // A library that did not open starts nothing: its reason is the failure.
    if (!library.isOpen()) return StartAnswer{library.error()};
    std::promise<std::string> answer;
    library.quickStart(initText, setupText, stateText,
                       [&answer](const std::string& text) { answer.set_value(text); });
    return StartAnswer{answer.get_future().get()};
  });
  const StartAnswer answer = co_await std::move(starting);
  shell::AppLog::log(QString::fromStdString(answer.text));
  if (!answer.text.empty()) {
    inputs.callVpnService("stop", nullptr);
    inputs.endProcess();
    co_return;
  }
  const records::Json options = {{"data", library.getAndroidVpnOptions()}};
  inputs.callVpnService("start", options);
  library.startListener();
}

}  // namespace nerovik::core
