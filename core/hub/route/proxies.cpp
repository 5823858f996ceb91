// /proxies and /group: list proxies and groups, choose a group's member, clear a fixed choice,
// and run delay tests.
#include <boost/asio/this_coro.hpp>

#include "adapter/outboundgroup/group_base.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/outboundgroup/urltest.h"
#include "common/utils/ranges.h"
#include "common/utils/text.h"
#include "component/profile/cachefile/cache_file.h"
#include "context/cancel/context.h"
#include "hub/executor/selectable.h"
#include "hub/route/named_tables.h"
#include "hub/route/proxy_routes.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::route {

namespace group = adapter::outboundgroup;
using context::cancel::Context;

// Text that does not parse gives {} instead of an exception, so one proxy cannot break a listing.
nlohmann::json ProxyJSON(const constant::Proxy& proxy) {
  nlohmann::json value = nlohmann::json::parse(proxy.MarshalJSON(), nullptr, false);
  return value.is_discarded() ? nlohmann::json::object() : value;
}

namespace {

// Null when the proxy is not a group. The pointer is borrowed from the proxy's adapter, so the
// caller must keep the proxy while using it.
group::GroupBase* AsGroup(const constant::Proxy& proxy) {
  return dynamic_cast<group::GroupBase*>(proxy.Adapter().get());
}

// A delay test's query: the "timeout" in milliseconds and the "expected" status codes.
struct DelayQuery {
  int64_t timeoutMs = 0;
  common::utils::IntRanges<uint16_t> expected;
};

// Reads the delay query with its timeout bound to [min, max]; when either value is bad it answers
// 400 and gives none.
Task<std::optional<DelayQuery>> ReadDelayQuery(Request& r, ResponseWriter& w, int64_t min,
                                               int64_t max) {
  // A missing timeout is bad as well, since ParseTimeout gives none for empty text.
  std::optional<int64_t> timeout = ParseTimeout(r.Query("timeout"), min, max);
  auto expected = common::utils::NewUnsignedRanges<uint16_t>(r.Query("expected"));
  if (!timeout || !expected.ok()) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return std::nullopt;
  }
  co_return DelayQuery{*timeout, std::move(*expected)};
}

// Tells a group whose member is chosen by hand from the automatic ones, for which a fixed member
// is only an override that can be cleared.
bool IsSelector(const constant::Proxy& proxy) {
  return dynamic_cast<group::Selector*>(proxy.Adapter().get()) != nullptr;
}

void RecordSelected(const std::string& group_name, const std::string& member) {
  component::profile::cachefile::Cache()->SetSelected(group_name, member);
}

// The proxy named by the route parameter "name"; 404 answered when there is none.
Task<std::shared_ptr<constant::Proxy>> ProxyByName(Request& r, ResponseWriter& w) {
  auto proxy = FindByName(tunnel::DefaultTunnel()->Proxies(), getEscapeParam(r, "name"));
  if (!proxy) co_await RenderError(w, 404, ErrNotFound);
  co_return proxy;
}

Task<void> getProxies(Request&, ResponseWriter& w) {
  const nlohmann::json body = ListingBody("proxies", tunnel::DefaultTunnel()->Proxies(), ProxyJSON);
  co_await RenderJSON(w, 200, body);
}

Task<void> getProxyRoute(Request& r, ResponseWriter& w) {
  if (auto proxy = co_await ProxyByName(r, w)) co_await getProxy(*proxy, w);
}

Task<void> getProxyDelayRoute(Request& r, ResponseWriter& w) {
  if (auto proxy = co_await ProxyByName(r, w)) co_await getProxyDelay(r, proxy, w);
}

Task<void> updateProxy(Request& r, ResponseWriter& w) {
  auto proxy = co_await ProxyByName(r, w);
  if (!proxy) co_return;
  std::optional<nlohmann::json> body = co_await DecodeJSONObjectBody(r, w);
  if (!body) co_return;
  // The key is matched without regard to case.
  std::string name;
  // Non-string values are skipped. If several spellings are present the last in key order wins:
  // {"Name": "a", "name": "b"} gives "b", as capitals sort first. With no usable key the name
  // stays empty and is passed to Set like any other.
  for (const auto& [key, value] : body->items()) {
    if (common::utils::AsciiLower(key) == "name" && value.is_string())
      name = value.get<std::string>();
  }
  if (!executor::SelectAble(*proxy)) {
    co_await RenderError(w, 400, newError("Must be a Selector"));
    co_return;
  }
  if (Error err = executor::Set(*proxy, name)) {
    co_await RenderError(w, 400, newError("Selector update error: " + err.text()));
    co_return;
  }
  // Recorded only after Set has accepted the member, so a refused name does not replace the stored
  // choice.
  RecordSelected(proxy->Name(), name);
  co_await RenderNoContent(w);
}

Task<void> unfixedProxy(Request& r, ResponseWriter& w) {
  auto proxy = co_await ProxyByName(r, w);
  if (!proxy) co_return;
  // Plain proxies and Selectors get 400: only an automatic group can go back to choosing for
  // itself. The empty name clears both the running choice and the stored one.
  if (executor::SelectAble(*proxy) && !IsSelector(*proxy)) {
    executor::ForceSet(*proxy, "");
    RecordSelected(proxy->Name(), "");
    co_await RenderNoContent(w);
    co_return;
  }
  co_await RenderError(w, 400, ErrBadRequest);
}

Task<void> getGroups(Request&, ResponseWriter& w) {
  // The groups are a list here, not an object keyed by name as in /proxies, though the key is
  // "proxies" in both. Without a table the list is empty.
  nlohmann::json list = nlohmann::json::array();
  if (auto table = tunnel::DefaultTunnel()->Proxies())
    for (const auto& [name, proxy] : *table)
      if (AsGroup(*proxy)) list.push_back(ProxyJSON(*proxy));
  nlohmann::json body;
  body["proxies"] = std::move(list);
  co_await RenderJSON(w, 200, body);
}

Task<void> getGroup(Request& r, ResponseWriter& w) {
  auto proxy = co_await ProxyByName(r, w);
  if (!proxy) co_return;
  // A proxy that exists but is not a group gets the same 404 as an unknown name.
  if (!AsGroup(*proxy)) {
    co_await RenderError(w, 404, ErrNotFound);
    co_return;
  }
  co_await RenderJSON(w, 200, ProxyJSON(*proxy));
}

Task<void> getGroupDelay(Request& r, ResponseWriter& w) {
  auto proxy = co_await ProxyByName(r, w);
  if (!proxy) co_return;
  group::GroupBase* base = AsGroup(*proxy);
  if (!base) {
    co_await RenderError(w, 404, ErrNotFound);
    co_return;
  }
  // An automatic group forgets its fixed member before anything else, even a bad query.
  if (executor::SelectAble(*proxy) && !IsSelector(*proxy)) {
    executor::ForceSet(*proxy, "");
    RecordSelected(proxy->Name(), "");
  }
  // The bounds are those of 32 bits, wider than for a single proxy: timeout=60000 is accepted
  // here, but getProxyDelay refuses it, as its limit is 32767.
  std::optional<DelayQuery> query = co_await ReadDelayQuery(r, w, INT32_MIN, INT32_MAX);
  if (!query) co_return;
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = Context::WithDeadline(
      Context::Background(), ex,
      std::chrono::steady_clock::now() + std::chrono::milliseconds(query->timeoutMs));
  // Starts as an empty map only because a Result needs a value; both branches replace it.
  Result<std::map<std::string, uint16_t>> result = std::map<std::string, uint16_t>{};
  if (auto* urltest = dynamic_cast<group::URLTest*>(base)) {
    // A url-test group tests its own URL.
    result = co_await urltest->URLTestAll(ctx, r.Query("url"), query->expected);
  } else {
    result = co_await base->GroupURLTest(ctx, r.Query("url"), query->expected);
  }
  // Ends the context as soon as the tests are done, before the result is examined, so the error
  // path does not leave it waiting for its deadline.
  cancel();
  if (!result.ok()) {
    co_await RenderError(w, 504, newError(result.error().text()));
    co_return;
  }
  // Created as an object, so a result without entries is sent as {} and not as null.
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [name, delay] : *result)
    body[name] = delay;
  co_await RenderJSON(w, 200, body);
}

}  // namespace

// Reads an optional sign and decimal digits, and gives none for anything else, such as "-", "5s"
// or a value outside the range. min must not be below -(max + 1), or the lowest values could not
// be reached.
std::optional<int64_t> ParseTimeout(const std::string& text, int64_t min, int64_t max) {
  if (text.empty()) return std::nullopt;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') at = 1;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    // Checked at each digit, so long input stops before it can overflow. The limit is max + 1
    // because a negative range reaches one further: with 16-bit bounds "-32768" passes here and is
    // then negated to min, while "32768" passes here and fails the final check.
    if (value > max + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return value;
}

Task<void> getProxy(const constant::Proxy& proxy, ResponseWriter& w) {
  co_await RenderJSON(w, 200, ProxyJSON(proxy));
}

// Takes the proxy by shared pointer, since the test suspends this coroutine and the table may be
// swapped before it resumes.
Task<void> getProxyDelay(Request& r, std::shared_ptr<constant::Proxy> proxy, ResponseWriter& w) {
  std::optional<DelayQuery> query = co_await ReadDelayQuery(r, w, INT16_MIN, INT16_MAX);
  if (!query) co_return;
  auto ex = co_await boost::asio::this_coro::executor;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(query->timeoutMs);
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), ex, deadline);
  Result<uint16_t> delay = co_await proxy->URLTest(ctx, r.Query("url"), query->expected);
  cancel();
  // The clock decides, not the test's error: a result that comes after the deadline is still
  // answered with 504. A timeout of 0 or -1 passes the bounds, but its deadline has already been
  // reached, so it ends here too.
  if (std::chrono::steady_clock::now() >= deadline) {
    co_await RenderError(w, 504, ErrRequestTimeout);
    co_return;
  }
  // A delay of 0 counts as a failed test, so a 200 answer carries a positive number.
  if (!delay.ok() || *delay == 0) {
    co_await RenderError(w, 503, newError("An error occurred in the delay test"));
    co_return;
  }
  nlohmann::json body;
  body["delay"] = *delay;
  co_await RenderJSON(w, 200, body);
}

void proxyRouter(Router& r) {
  r.Handle("GET", "/proxies", getProxies);
  r.Handle("GET", "/proxies/", getProxies);
  r.Handle("GET", "/proxies/{name}/delay", getProxyDelayRoute);
  r.Handle("GET", "/proxies/{name}", getProxyRoute);
  r.Handle("PUT", "/proxies/{name}", updateProxy);
  // DELETE does not remove the proxy; it only clears the fixed member of an automatic group.
  r.Handle("DELETE", "/proxies/{name}", unfixedProxy);
}

void groupRouter(Router& r) {
  r.Handle("GET", "/group", getGroups);
  r.Handle("GET", "/group/", getGroups);
  // A GET that changes state: on an automatic group it also clears the fixed member.
  r.Handle("GET", "/group/{name}/delay", getGroupDelay);
  r.Handle("GET", "/group/{name}", getGroup);
}

}  // namespace tarsel::hub::route
