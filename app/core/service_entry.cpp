/*
 * Enters service mode, loads the settings and sets the channel handler before it takes one of two
 * paths. With "quick" among the arguments the stored profile starts; otherwise the library is
 * linked to the main context if that has a port. The handlers keep the raw library pointer after
 * runServiceEntry has ended, so the library must outlive them.
 */
#include "app/core/service_entry.h"

#include <algorithm>

#include "app/core/vpn_service_calls.h"

namespace nerovik::core {

namespace {

void answerTheVpnChannel(const ServiceEntryInputs& inputs) {
  if (inputs.channel == nullptr) return;
  // Captures copies, not `inputs`, which lives in a coroutine frame that ends before the handler
  // does.
  inputs.channel->setHandler([library = inputs.library, forceGc = inputs.forceGc](
                                 const std::string& method, const std::string& argument) {
    // Parses without exceptions: malformed text such as "{not json" is discarded and passed on as
    // null.
    const records::Json value = records::Json::parse(argument, nullptr, false);
    return answerVpnServiceCall(*library, method, value.is_discarded() ? nullptr : value, forceGc)
        .dump();
  });
}

// The library's pushed messages go to the main context, and its actions come back through a
// port handed to it; without a registered port the service stops here.
void linkToTheMainContext(const ServiceEntryInputs& inputs) {
  const auto port = inputs.lookupPort(kMainContextPortName);
  if (!port) return;
  inputs.library->attachMessagePort([port](const std::string& text) { port->send(text); });
  port->sendActionPort(
      [library = inputs.library](const std::string& action, CoreLibrary::Port reply) {
        library->invokeAction(action, std::move(reply));
      });
}

}  // namespace

QCoro::Task<> runServiceEntry(std::vector<std::string> arguments, ServiceEntryInputs inputs) {
  inputs.enterServiceMode();
  inputs.loadSettings();
  answerTheVpnChannel(inputs);
  if (std::find(arguments.begin(), arguments.end(), "quick") == arguments.end()) {
    linkToTheMainContext(inputs);
    co_return;
  }
  QuickStartInputs start = inputs.quickStartInputs();
  // Replaces any callVpnService the caller has set.
  start.callVpnService = [channel = inputs.channel](const std::string& method,
                                                    const records::Json& argument) {
    if (channel != nullptr) channel->call(method, argument.dump());
  };
  auto starting = quickStart(*inputs.library, std::move(start));
  co_await std::move(starting);
}

}  // namespace nerovik::core
