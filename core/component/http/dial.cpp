/*
 * Keeps one process-wide dial function behind a mutex and opens connections through it, or
 * directly when none is stored. Replacing the function affects only later DialStored calls.
 */
#include "component/http/dial.h"

#include <memory>
#include <mutex>

#include "component/dialer/dialer.h"

namespace tarsel::component::http {

namespace {

using common::net::conn::ConnPtr;
using common::net::conn::Task;

std::mutex dial_mu;
std::shared_ptr<const DialFunc>& StoredDial() {
  static std::shared_ptr<const DialFunc> dial;
  return dial;
}

Task<Result<ConnPtr>> DialDirect(context::cancel::ContextPtr ctx, std::string address,
                                 std::string special_proxy) {
  if (!special_proxy.empty()) co_return Error::New("tunnel uninitialized");
  auto dialing = dialer::DialContext(ctx, "tcp", address);
  Result<ConnPtr> direct = co_await std::move(dialing);
  co_return direct;
}

}  // namespace

void SetDial(DialFunc dial) {
  std::lock_guard lock(dial_mu);
  // An empty function is stored as a null pointer, which DialStored answers with DialDirect.
  StoredDial() = dial ? std::make_shared<const DialFunc>(std::move(dial)) : nullptr;
}

Task<Result<ConnPtr>> DialStored(context::cancel::ContextPtr ctx, std::string address,
                                 std::string special_proxy) {
  std::shared_ptr<const DialFunc> dial;
  {
    // The lock covers only the pointer copy, so a suspended dial never holds the mutex; the copied
    // shared_ptr keeps the function alive if SetDial replaces it meanwhile.
    std::lock_guard lock(dial_mu);
    dial = StoredDial();
  }
  auto dialing = dial ? (*dial)(ctx, std::move(address), std::move(special_proxy))
                      : DialDirect(ctx, std::move(address), std::move(special_proxy));
  Result<ConnPtr> conn = co_await std::move(dialing);
  co_return conn;
}

}  // namespace tarsel::component::http
