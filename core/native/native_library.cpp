// The exported functions of libdrayl.so. Each is a thin call into the bridge's own dispatch
// table, so the library and NerovikCore answer every action alike.
#include "native/native_library.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bridge/hub.h"
#include "bridge/init_methods.h"
#include "bridge/workers.h"
#include "hub/executor/engine_setup.h"
#include "native/native_ports.h"

namespace tarsel::native {

namespace {

// Lives as long as the process: the engine's threads may write to it until the very end, and
// the library is never unloaded.
NativePorts& Ports() {
  static auto* ports = new NativePorts();
  return *ports;
}

// Every entry point runs it first, so a host that skips initNativeApiBridge still works.
void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // As in NerovikCore: a peer that resets a connection the kernel splices into raises
    // SIGPIPE, which would end the host process rather than the one connection.
    std::signal(SIGPIPE, SIG_IGN);
    hub::executor::SetupEngine();
    bridge::SetBridgeConnection(&Ports());
  });
}

bridge::Immediate RunMethod(std::string_view name, const bridge::Json& data) {
  return bridge::runAtOnce(*bridge::FindMethod(name), data);
}

std::string TextOf(const bridge::Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

char* CopyOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A request that never reaches the dispatcher still gets its one reply.
void RefuseAction(const bridge::Action& action, std::string reason, Port port) {
  std::optional<std::string> line = bridge::EncodeActionResult(
      bridge::ActionResult{action.Id, action.Method, std::move(reason), -1, 0});
  port.Send(line.value_or(""));
}

}  // namespace

}  // namespace tarsel::native

using tarsel::native::Port;

extern "C" void initNativeApiBridge(void* /*api*/) {
  tarsel::native::SetUpOnce();
}

extern "C" void attachMessagePort(DraylPort port, void* user) {
  tarsel::native::SetUpOnce();
  tarsel::native::Ports().AttachMessagePort(Port{port, user});
}

extern "C" void invokeAction(const char* text, DraylPort port, void* user) {
  namespace bridge = tarsel::bridge;
  tarsel::native::SetUpOnce();
  const Port reply_port{port, user};
  std::optional<bridge::Action> action =
      bridge::DecodeAction(text != nullptr ? std::string_view(text) : std::string_view());
  if (!action) {
    tarsel::native::RefuseAction(bridge::Action{}, "invalid action", reply_port);
    return;
  }
  if (bridge::FindMethod(action->Method) == nullptr) {
    tarsel::native::RefuseAction(*action, "unknown method " + action->Method, reply_port);
    return;
  }
  tarsel::native::Ports().AwaitReply(action->Id, reply_port);
  bridge::ActionResult reply{action->Id, action->Method, bridge::Json(), 0, 0};
  bridge::Dispatch(std::move(*action), std::move(reply));
}

extern "C" void quickStart(const char* init_params, const char* setup_params, const char* state,
                           DraylPort port, void* user) {
  namespace bridge = tarsel::bridge;
  tarsel::native::SetUpOnce();
  const auto text = [](const char* s) { return bridge::Json(s != nullptr ? s : ""); };
  const Port reply_port{port, user};
  // Applying a configuration waits for the bridge lock, so it runs where locked work runs.
  bridge::RunInBackground(
      bridge::LockedWorkers(),
      [init = text(init_params), setup = text(setup_params), state = text(state), reply_port] {
        if (!tarsel::native::RunMethod("initDrayl", init).data.get<bool>()) {
          reply_port.Send("invalid init params");
          return;
        }
        tarsel::native::RunMethod("setState", state);
        reply_port.Send(
            tarsel::native::TextOf(tarsel::native::RunMethod("setupConfig", setup).data));
      },
      [reply_port](std::string error) { reply_port.Send(error); });
}

extern "C" void startListener(void) {
  tarsel::native::SetUpOnce();
  tarsel::native::RunMethod("startListener", tarsel::bridge::Json());
}

extern "C" char* getAndroidVpnOptions(void) {
  tarsel::native::SetUpOnce();
  const tarsel::bridge::Json state = tarsel::bridge::LastState();
  const auto it = state.find("vpn-props");
  return tarsel::native::CopyOut(it != state.end() ? it->dump() : "{}");
}

extern "C" char* getCurrentProfileName(void) {
  tarsel::native::SetUpOnce();
  const tarsel::bridge::Json state = tarsel::bridge::LastState();
  const auto it = state.find("current-profile-name");
  const bool named = it != state.end() && it->is_string();
  return tarsel::native::CopyOut(named ? it->get<std::string>() : "");
}

extern "C" char* getTraffic(void) {
  tarsel::native::SetUpOnce();
  return tarsel::native::CopyOut(
      tarsel::native::TextOf(tarsel::native::RunMethod("getTraffic", tarsel::bridge::Json()).data));
}

extern "C" void updateDns(const char* /*dns*/) {
  tarsel::native::SetUpOnce();
}

extern "C" void freeCString(char* text) {
  std::free(text);
}
