#include "adapter/proxy.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/head_request.h"
#include "adapter/unified_delay.h"
#include "common/strfmt/sprintf.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "context/cancel/context.h"
#include "log/log.h"

namespace tarsel::adapter {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);

// RFC 3339 in the local zone with up to nine fractional digits, trailing zeros dropped.
std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = date;
  if (nanos != 0) {
    std::string frac = Sprintf("%09d", nanos);
    while (!frac.empty() && frac.back() == '0')
      frac.pop_back();
    out += "." + frac;
  }
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const long abs = offset < 0 ? -offset : offset;
  out += Sprintf("%s%02d:%02d", offset < 0 ? "-" : "+", abs / 3600, (abs % 3600) / 60);
  return out;
}

nlohmann::ordered_json HistoryJson(const std::vector<constant::DelayHistory>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& h : list) {
    nlohmann::ordered_json item;
    item["time"] = FormatTime(h.Time);
    item["delay"] = h.Delay;
    out.push_back(std::move(item));
  }
  return out;
}

void Append(common::queue::Queue<constant::DelayHistory>& q, constant::DelayHistory h) {
  q.Put(h);
  if (q.Len() > static_cast<int64_t>(kDelayHistoryLength)) q.Pop();
}

}  // namespace

Proxy::Proxy(std::shared_ptr<constant::ProxyAdapter> adapter)
    : ForwardingAdapter(std::move(adapter)) {}
Proxy::~Proxy() = default;

std::shared_ptr<Proxy> NewProxy(std::shared_ptr<constant::ProxyAdapter> adapter) {
  return std::make_shared<Proxy>(std::move(adapter));
}

std::shared_ptr<Proxy::UrlState> Proxy::FindState(const std::string& url) const {
  std::lock_guard lock(extra_mu_);
  auto it = extra_.find(url);
  return it == extra_.end() ? nullptr : it->second;
}

std::shared_ptr<Proxy::UrlState> Proxy::StateFor(const std::string& url) {
  std::lock_guard lock(extra_mu_);
  auto& slot = extra_[url];
  if (!slot) slot = std::make_shared<UrlState>();
  return slot;
}

bool Proxy::AliveForTestUrl(const std::string& url) const {
  if (auto state = FindState(url)) return state->alive.load();
  return alive_.load();
}

uint16_t Proxy::LastDelayForTestUrl(const std::string& url) const {
  auto state = FindState(url);
  if (!state || !state->alive.load()) return kUnknownDelay;
  const uint16_t delay = state->history.Last().Delay;
  return delay == 0 ? kUnknownDelay : delay;
}

std::vector<constant::DelayHistory> Proxy::DelayHistory() const {
  return history_.Copy();
}

std::map<std::string, constant::ProxyState> Proxy::ExtraDelayHistories() const {
  std::map<std::string, constant::ProxyState> out;
  std::lock_guard lock(extra_mu_);
  for (const auto& [url, state] : extra_) {
    out[url] = constant::ProxyState{state->alive.load(), state->history.Copy()};
  }
  return out;
}

void Proxy::Record(const std::string& url, bool ok, bool accepted, uint16_t delay) {
  const auto now = std::chrono::system_clock::now();
  alive_.store(ok);
  Append(history_, {now, ok ? delay : uint16_t{0}});
  auto state = StateFor(url);
  const bool good = ok && accepted;
  state->alive.store(good);
  Append(state->history, {now, good ? delay : uint16_t{0}});
}

constant::Task<Result<uint16_t>> Proxy::URLTest(context::ContextPtr ctx, std::string url,
                                                common::utils::IntRanges<uint16_t> expected) {
  auto measured = co_await Measure(ctx, url, expected);
  if (!measured.ok()) {
    Record(url, false, false, 0);
    co_return measured.error();
  }
  const Measured m = measured.value();
  Record(url, true, m.accepted, m.delay);
  co_return m.delay;
}

constant::Task<Result<Proxy::Measured>> Proxy::Measure(
    context::ContextPtr ctx, const std::string& url,
    const common::utils::IntRanges<uint16_t>& expected) {
  const bool unified = UnifiedDelay().load();
  auto parsed = ParseTestUrl(url);
  if (!parsed.ok()) co_return parsed.error();
  auto metadata = UrlToMetadata(url);
  if (!metadata.ok()) co_return metadata.error();
  auto start = Clock::now();
  // Named first: g++ 12 may destroy a temporary inside a co_await expression twice.
  auto destination = std::make_shared<constant::Metadata>(std::move(metadata).value());
  auto dialed = co_await adapter_->DialContext(ctx, destination);
  if (!dialed.ok()) co_return dialed.error();
  constant::ConnPtr conn = std::move(dialed).value();

  auto deadline = Clock::now() + kRequestTimeout;
  if (ctx && ctx->Deadline() != common::net::conn::kNoDeadline && ctx->Deadline() < deadline) {
    deadline = ctx->Deadline();
  }
  conn->SetDeadline(deadline);
  std::function<bool()> stop_watch = [] { return false; };
  if (ctx && ctx->CanEnd()) {
    stop_watch = ctx->AfterFunc(
        [conn, ex = conn->get_executor()] { boost::asio::post(ex, [conn] { conn->Close(); }); });
  }
  struct Cleanup {
    constant::ConnPtr conn;
    std::function<bool()> stop;
    ~Cleanup() {
      stop();
      conn->Close();
    }
  } cleanup{conn, stop_watch};

  // The exchange runs over TLS for "https" URLs, over the proxied stream itself otherwise.
  std::shared_ptr<common::net::conn::Conn> stream = conn;
  if (parsed.value().scheme == "https") {
    component::ca::Option tlsOption;
    tlsOption.TLSConfig = std::make_shared<component::ca::TLSConfig>();
    tlsOption.TLSConfig->ServerName = parsed.value().host;
    auto config = component::ca::GetTLSConfig(tlsOption);
    if (!config.ok()) co_return config.error();
    auto tls = component::tls::Client(conn, config.value());
    if (!tls.ok()) co_return tls.error();
    conn->SetDeadline(std::min(deadline, Clock::now() + kTlsHandshakeTimeout));
    if (Error err = co_await tls.value()->HandshakeContext(ctx)) {
      if (ctx && ctx->Err()) co_return ctx->Err();
      co_return err;
    }
    conn->SetDeadline(deadline);
    stream = tls.value();
  }

  auto status = co_await HeadExchange(*stream, parsed.value());
  if (!status.ok()) {
    if (ctx && ctx->Err()) co_return ctx->Err();
    co_return status.error();
  }
  int code = status.value();
  if (unified) {
    const auto second_start = Clock::now();
    auto second = co_await HeadExchange(*stream, parsed.value());
    if (second.ok()) {
      code = second.value();
      start = second_start;
    } else if (url.rfind("http://", 0) == 0) {
      log::Errorln("%s failed to get the second response from %s: %v", Name(), url, second.error());
      log::Warnln(
          "It is recommended to use HTTPS for provider.health-check.url and group.url to ensure "
          "better reliability. Due to some proxy providers hijacking test addresses and not "
          "being compatible with repeated HEAD requests, using HTTP may result in failed tests.");
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // A delay past 16 bits must not wrap to a small number that would look fast.
  if (elapsed > 0xffff) co_return Errorf("delay of %d ms is out of range", elapsed);
  const bool accepted = code >= 0 && code <= 0xffff && expected.Check(static_cast<uint16_t>(code));
  co_return Measured{static_cast<uint16_t>(elapsed), accepted};
}

std::string Proxy::MarshalJSON() const {
  // The adapter's own keys and the wrapper's, each value kept as its JSON text, then written
  // in ascending byte order of the keys; a wrapper key replaces an adapter key of the same
  // name. A flat list rather than a map or a JSON object: a listing writes thousands of
  // proxies, and a node or a JSON value per key cost an allocation apiece.
  std::vector<std::pair<std::string_view, std::string>> keys;
  keys.reserve(32);
  const auto inner = nlohmann::ordered_json::parse(adapter_->MarshalJSON(), nullptr, false);
  if (inner.is_object()) {
    for (auto it = inner.begin(); it != inner.end(); ++it)
      keys.emplace_back(it.key(),
                        it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  const auto text = [](std::string_view value) {
    return nlohmann::ordered_json(value).dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
  };
  const auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
  const constant::ProxyInfo info = adapter_->ProxyInfo();
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  for (const auto& [url, state] : ExtraDelayHistories()) {
    nlohmann::ordered_json entry;
    entry["alive"] = state.Alive;
    entry["history"] = HistoryJson(state.History);
    extra[url] = std::move(entry);
  }
  keys.emplace_back("alive", boolean(alive_.load()));
  keys.emplace_back("dialer-proxy", text(info.DialerProxy));
  keys.emplace_back("extra", extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  keys.emplace_back(
      "history",
      HistoryJson(history_.Copy()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  keys.emplace_back("interface", text(info.Interface));
  keys.emplace_back("mptcp", boolean(info.MPTCP));
  keys.emplace_back("name", text(adapter_->Name()));
  keys.emplace_back("provider-name", text(info.ProviderName));
  keys.emplace_back("routing-mark", std::to_string(info.RoutingMark));
  keys.emplace_back("smux", boolean(info.SMUX));
  keys.emplace_back("tfo", boolean(info.TFO));
  keys.emplace_back("udp", boolean(adapter_->SupportUDP()));
  keys.emplace_back("uot", boolean(adapter_->SupportUOT()));
  keys.emplace_back("xudp", boolean(info.XUDP));
  // Stable, so that of two equal keys the later (the wrapper's) comes last and is kept.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && keys[i + 1].first == keys[i].first) continue;
    if (out.size() > 1) out += ',';
    out += text(keys[i].first);
    out += ':';
    out += keys[i].second;
  }
  return out + "}";
}

}  // namespace tarsel::adapter
