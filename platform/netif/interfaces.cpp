/*
 * Forwards interface listing and socket binding to the system backend unless a replacement
 * function is installed. The two replacements are process-wide and share one mutex. An empty
 * function selects the backend again.
 */
#include "platform/netif/interfaces.h"

#include <mutex>

namespace platform::netif {

InterfaceList ListSystemInterfaces();
int BindSystemSocket(intptr_t socket, Family family, int index, const std::string& name);

namespace {
std::mutex g_mu;
std::function<InterfaceList()> g_lister;
std::function<int(intptr_t, Family, int, const std::string&)> g_binder;
}  // namespace

InterfaceList ListInterfaces() {
  // The function is copied under the lock and called after it is released, so a slow replacement
  // blocks nobody and may itself call the setter.
  std::function<InterfaceList()> lister;
  {
    std::lock_guard lock(g_mu);
    lister = g_lister;
  }
  return lister ? lister() : ListSystemInterfaces();
}

void SetInterfaceListerForTest(std::function<InterfaceList()> lister) {
  std::lock_guard lock(g_mu);
  g_lister = std::move(lister);
}

int BindSocketToInterface(intptr_t socket, Family family, int index, const std::string& name) {
  std::function<int(intptr_t, Family, int, const std::string&)> binder;
  {
    std::lock_guard lock(g_mu);
    binder = g_binder;
  }
  return binder ? binder(socket, family, index, name)
                : BindSystemSocket(socket, family, index, name);
}

void SetBinderForTest(std::function<int(intptr_t, Family, int, const std::string&)> binder) {
  std::lock_guard lock(g_mu);
  g_binder = std::move(binder);
}

}  // namespace platform::netif
