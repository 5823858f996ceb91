/*
 * Loads the native engine library, binds its C functions by name and wraps them in calls that take
 * and return std::string. Opening is all or nothing: the object counts as open only when each
 * function was found and the bridge was initialised, and the public calls check that before
 * touching a function pointer. Callbacks cross the C boundary as a plain function plus a pointer
 * to a heap-held Port. Message ports stay owned by this object, while a reply port belongs to its
 * single call.
 */
#include "app/core/core_library.h"

#include <dlfcn.h>

namespace nerovik::core {

namespace {

using CPort = void (*)(void* user, const char* text);

// The message port is called for every event and stays attached.
void CallPort(void* user, const char* text) {
  (*static_cast<CoreLibrary::Port*>(user))(text != nullptr ? text : "");
}

// A reply port is called exactly once, so it frees itself.
void CallReplyPortOnce(void* user, const char* text) {
  std::unique_ptr<CoreLibrary::Port> port(static_cast<CoreLibrary::Port*>(user));
  (*port)(text != nullptr ? text : "");
}

}  // namespace

// dlsym returns untyped addresses, so nothing checks these signatures against the library: they
// must be kept in step with its exports by hand.
struct CoreLibrary::Functions {
  void (*initNativeApiBridge)(void*) = nullptr;
  void (*attachMessagePort)(CPort, void*) = nullptr;
  void (*invokeAction)(const char*, CPort, void*) = nullptr;
  void (*quickStart)(const char*, const char*, const char*, CPort, void*) = nullptr;
  void (*startListener)() = nullptr;
  char* (*getAndroidVpnOptions)() = nullptr;
  char* (*getCurrentProfileName)() = nullptr;
  char* (*getTraffic)() = nullptr;
  void (*updateDns)(const char*) = nullptr;
  void (*freeCString)(char*) = nullptr;
};

CoreLibrary& CoreLibrary::instance() {
  static CoreLibrary library("libdrayl.so");
  return library;
}

CoreLibrary::CoreLibrary(const std::string& path) {
  // RTLD_NOW resolves the library's undefined symbols at load, so a broken dependency fails here
  // and not in a later call. RTLD_LOCAL keeps its symbols from being used to resolve those of
  // libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : path;
    return;
  }
  auto functions = std::make_shared<Functions>();
  bool bound = true;
  const auto bind = [&](const char* name, auto& out) {
    out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(handle, name));
    // Only the first missing name is kept as the error; later misses don't overwrite it.
    if (out == nullptr && bound) {
      bound = false;
      error_ = std::string("missing function ") + name;
    }
  };
  bind("initNativeApiBridge", functions->initNativeApiBridge);
  bind("attachMessagePort", functions->attachMessagePort);
  bind("invokeAction", functions->invokeAction);
  bind("quickStart", functions->quickStart);
  bind("startListener", functions->startListener);
  bind("getAndroidVpnOptions", functions->getAndroidVpnOptions);
  bind("getCurrentProfileName", functions->getCurrentProfileName);
  bind("getTraffic", functions->getTraffic);
  bind("updateDns", functions->updateDns);
  bind("freeCString", functions->freeCString);
  // Leaves functions_ empty and open_ false, so the object behaves as if the library had not been
  // found.
  if (!bound) return;
  // This host has no runtime interface of its own to hand over.
  functions->initNativeApiBridge(nullptr);
  functions_ = std::move(functions);
  open_ = true;
}

std::string CoreLibrary::take(char* text) {
  if (text == nullptr) return "";
  std::string copy(text);
  // Freed by the library's own function, because the text came from its allocator. The copy has to
  // be made first.
  functions_->freeCString(text);
  return copy;
}

void CoreLibrary::attachMessagePort(Port port) {
  if (!open_) return;
  // The library keeps the raw address of the Port. Holding each one through a unique_ptr keeps
  // that address fixed when the vector grows.
  messagePorts_.push_back(std::make_unique<Port>(std::move(port)));
  functions_->attachMessagePort(CallPort, messagePorts_.back().get());
}

void CoreLibrary::invokeAction(const std::string& action, Port reply) {
  if (!open_) return;
  // Ownership passes to CallReplyPortOnce. The check above comes before the allocation, so a
  // closed library neither leaks a port nor calls the reply.
  functions_->invokeAction(action.c_str(), CallReplyPortOnce, new Port(std::move(reply)));
}

void CoreLibrary::quickStart(const std::string& initParams, const std::string& setupParams,
                             const std::string& state, Port reply) {
  if (!open_) return;
  functions_->quickStart(initParams.c_str(), setupParams.c_str(), state.c_str(), CallReplyPortOnce,
                         new Port(std::move(reply)));
}

void CoreLibrary::startListener() {
  if (open_) functions_->startListener();
}

std::string CoreLibrary::getAndroidVpnOptions() {
  return open_ ? take(functions_->getAndroidVpnOptions()) : "";
}

std::string CoreLibrary::getCurrentProfileName() {
  return open_ ? take(functions_->getCurrentProfileName()) : "";
}

std::string CoreLibrary::getTraffic() {
  return open_ ? take(functions_->getTraffic()) : "";
}

void CoreLibrary::updateDns(const std::string& dns) {
  if (open_) functions_->updateDns(dns.c_str());
}

}  // namespace nerovik::core
