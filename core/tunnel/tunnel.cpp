/*
 * Takes an inbound connection, works out where it wants to go, picks a proxy, dials it and relays
 * the bytes. HandleTCP is the path through the rest: it normalises the metadata, may sniff a
 * domain, gets the choice from ResolveMetadata, dials through Retry and relays through a
 * statistics tracker. Rules, proxies and the sniffer are replaced whole under update_mu_ and read
 * as atomic snapshots, so work under way keeps the tables it loaded. Resolver and process services
 * are optional functions, tested before they are called.
 */
#include "tunnel/tunnel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/waiters.h"
#include "common/net/relay.h"
#include "log/log.h"
#include "tunnel/log_text.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/timeouts.h"

namespace tarsel::tunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using constant::Metadata;
using constant::MetadataPtr;

namespace {

constexpr auto kPeekWait = std::chrono::milliseconds(200);

}  // namespace

Tunnel::Tunnel()
    : rule_tables_(std::make_shared<const RuleTables>()),
      proxies_(std::make_shared<const ProxyTable>()),
      proxy_providers_(std::make_shared<const ProxyProviderTable>()),
      resolver_(DefaultResolverServices()),
      process_(DefaultProcessServices()),
      slow_down_maker_(NewDefaultSlowDown),
      manager_(&statistic::DefaultManager()),
      nat_table_(std::make_shared<component::nat::Table>()),
      now_([] { return conn::Clock::now(); }) {}

std::shared_ptr<Tunnel> DefaultTunnel() {
  static std::shared_ptr<Tunnel> tunnel = std::make_shared<Tunnel>();
  return tunnel;
}

// ---- state ----

void Tunnel::UpdateRules(RuleList rules, SubRuleTable sub_rules, RuleProviderTable providers) {
  // The lock orders updates among themselves; readers load the pointer atomically instead and keep
  // their old table alive until they let go of it. Rules, sub-rules and providers sit in one
  // RuleTables so that a reader gets all three from the same update.
  std::lock_guard lock(update_mu_);
  std::atomic_store(&rule_tables_,
                    std::make_shared<const RuleTables>(std::move(rules), std::move(sub_rules),
                                                       std::move(providers)));
}

void Tunnel::UpdateProxies(ProxyTable proxies, ProxyProviderTable providers) {
  std::lock_guard lock(update_mu_);
  std::atomic_store(&proxies_, std::make_shared<const ProxyTable>(std::move(proxies)));
  std::atomic_store(&proxy_providers_,
                    std::make_shared<const ProxyProviderTable>(std::move(providers)));
}

void Tunnel::UpdateSniffer(std::shared_ptr<Sniffer> sniffer) {
  std::lock_guard lock(update_mu_);
  // Asked before the move below, which leaves the local pointer empty. A null or disabled sniffer
  // switches sniffing off.
  const bool enable = sniffer && sniffer->Enable();
  std::atomic_store(&sniffer_, std::move(sniffer));
  sniffing_.store(enable);
}

void Tunnel::SetSniffing(bool on) {
  auto sniffer = LoadSniffer();
  if (!sniffer || !sniffer->Enable()) return;
  std::lock_guard lock(update_mu_);
  sniffing_.store(on);
}

std::shared_ptr<const RuleProviderTable> Tunnel::RuleProviders() const {
  auto tables = std::atomic_load(&rule_tables_);
  // The returned pointer aims at one member but shares ownership of the whole RuleTables, so it
  // stays valid after an update has replaced the table.
  return {tables, &tables->providers};
}

std::shared_ptr<const RuleList> Tunnel::Rules() const {
  auto tables = std::atomic_load(&rule_tables_);
  return {tables, &tables->rules};
}

// ---- metadata steps ----

bool Tunnel::IsHandle(constant::Type type) const {
  // Loaded once, so both comparisons judge the same status. In the Inner state traffic of type
  // INNER alone is let through.
  const TunnelStatus status = status_.Load();
  return status == Running || (status == Inner && type == constant::INNER);
}

void Tunnel::FixMetadata(Metadata& m) const {
  if (m.DstIP) m.DstIP = constant::Unmap(*m.DstIP);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(m.Host, ec);
  if (!ec && !m.Host.empty()) {
    m.DstIP = constant::Unmap(ip);
    m.Host.clear();
  }
}

bool Tunnel::NeedLookupIP(const Metadata& m) const {
  return resolver_.MappingEnabled && resolver_.MappingEnabled() && m.Host.empty() &&
         m.DstIP.has_value();
}

// Fills in the name or address that later steps need. An address without a host is turned back
// into its name if the resolver keeps such a mapping; everything else is checked against the hosts
// table for an alias. The one error is a fake address with no record, as there is then no name to
// go by.
Error Tunnel::PreHandleMetadata(Metadata& m) const {
  const auto is_fake = [&](const asio::ip::address& ip) {
    return resolver_.IsFakeIP && resolver_.IsFakeIP(ip);
  };
  const auto search = [&](const std::string& name, bool alias_only) {
    return resolver_.SearchHosts ? resolver_.SearchHosts(name, alias_only) : HostsSearch{};
  };
  if (NeedLookupIP(m)) {
    std::optional<std::string> host;
    if (resolver_.FindHostByIP) host = resolver_.FindHostByIP(*m.DstIP);
    if (host) {
      m.Host = *host;
      m.DNSMode = constant::DNSMapping;
      // A fake address merely stands for the name, so it is dropped and the name kept. A real
      // address stays unless the hosts table gives another one for the name.
      if (is_fake(*m.DstIP)) {
        m.DstIP.reset();
        m.DNSMode = constant::DNSFakeIP;
      } else {
        HostsSearch found = search(m.Host, false);
        if (found.found && found.value) {
          if (auto ip = found.value->RandIP()) m.DstIP = *ip;
        } else if (found.value) {
          m.Host = found.value->Domain;
        }
      }
    } else if (is_fake(*m.DstIP)) {
      return Errorf("fake DNS record %s missing", m.DstIP->to_string());
    }
  } else {
    HostsSearch found = search(m.Host, true);
    if (found.found && found.value) m.Host = found.value->Domain;
  }
  return {};
}

// ---- proxy choice ----

conn::Task<MatchResult> Tunnel::ResolveMetadata(MetadataPtr metadata) {
  // One snapshot serves the whole choice, and CheckPassRule holds it too, so an update in between
  // can't pull a proxy away.
  auto proxies = Proxies();
  if (!metadata->SpecialProxy.empty()) {
    auto it = proxies->find(metadata->SpecialProxy);
    if (it == proxies->end()) {
      co_return MatchResult{nullptr, nullptr, Errorf("proxy %s not found", metadata->SpecialProxy)};
    }
    co_return MatchResult{it->second, nullptr, {}};
  }

  auto lookups = std::make_shared<RuleLookups>();
  if (resolver_.SearchHosts) {
    HostsSearch found = resolver_.SearchHosts(metadata->Host, false);
    if (found.found && found.value) {
      if (auto ip = found.value->RandIP()) {
        metadata->DstIP = *ip;
        lookups->resolved = true;
      }
    }
  }

  // Both lookups run at most once per proxy choice.
  auto process_pending = std::make_shared<bool>(metadata->Type != constant::INNER);
  constant::RuleMatchHelper helper;
  // A plain callback can't suspend the coroutine, so it resolves nothing itself: it raises
  // resolve_wanted in the object that Match also receives. It does nothing when an address is
  // known already or there is no host.
  helper.ResolveIP = [metadata, lookups] {
    if (lookups->resolved || metadata->Host.empty() || metadata->DstIP) return;
    lookups->resolve_wanted = true;
  };
  auto find_process = [this, metadata, process_pending, lookups] {
    // A rule that asks while the destination is being resolved gives an answer that is
    // thrown away; it asks again once the address is known.
    if (!*process_pending || lookups->resolve_wanted) return;
    *process_pending = false;
    // The pending flag is cleared by now, so a failed lookup isn't tried again for this choice. A
    // missing service takes the same path: the error is logged and the choice goes on without the
    // process.
    Result<ProcessServices::Owner> owner =
        process_.FindProcessName
            ? process_.FindProcessName(metadata->NetWork.String(),
                                       metadata->SrcIP.value_or(asio::ip::address()),
                                       metadata->SrcPort)
            : Result<ProcessServices::Owner>(Error::New("not support on this platform"));
    if (!owner) {
      log::Debugln("[Process] find process error for %s: %v", metadata->String(),
                   owner.error().text());
      return;
    }
    // Both separators count: "/usr/bin/curl" gives "curl" and "C:\Apps\x.exe" gives "x.exe". A
    // path with neither is used whole.
    const auto slash = owner->path.find_last_of("/\\");
    metadata->Process = slash == std::string::npos ? owner->path : owner->path.substr(slash + 1);
    metadata->ProcessPath = owner->path;
    metadata->Uid = owner->uid;
    if (process_.FindPackageName) {
      if (auto package = process_.FindPackageName(*metadata)) metadata->Process = *package;
    }
  };
  // Follows the named proxy through Unwrap, step by step, until a PassRule turns up or Unwrap
  // gives null. An unknown name counts as no.
  helper.CheckPassRule = [proxies, metadata](const std::string& name) {
    auto it = proxies->find(name);
    if (it == proxies->end()) return false;
    std::shared_ptr<constant::Proxy> p = it->second;
    while (p) {
      if (p->Type() == constant::AdapterType::PassRule) return true;
      p = p->Unwrap(*metadata, false);
    }
    return false;
  };
  // Always looks the process up now, even if the tunnel mode below ignores rules. Strict hands the
  // lookup to the helper, so it waits until a rule asks. Any other value leaves it out.
  const FindProcessMode fpm = find_process_mode_.Load();
  if (fpm == FindProcessAlways) {
    find_process();
  } else if (fpm == FindProcessStrict) {
    helper.FindProcess = find_process;
  }

  const TunnelMode mode = Mode();
  if (mode == Global || mode == Direct) {
    auto it = proxies->find(mode == Global ? "GLOBAL" : "DIRECT");
    // The configuration always supplies both; a missing entry must not be dialled.
    if (it == proxies->end()) {
      co_return MatchResult{nullptr, nullptr,
                            Errorf("proxy %s not found", mode == Global ? "GLOBAL" : "DIRECT")};
    }
    co_return MatchResult{it->second, nullptr, {}};
  }
  co_return co_await Match(metadata, helper, lookups);
}

// ---- TCP ----

void Tunnel::HandleTCPConn(conn::ConnPtr c, MetadataPtr metadata) {
  // Fetched first, because c is moved in the next statement and the order in which call arguments
  // are evaluated isn't fixed.
  auto ex = c->get_executor();
  asio::co_spawn(ex, HandleTCPConnAsync(std::move(c), std::move(metadata)), asio::detached);
}

conn::Task<void> Tunnel::HandleTCPConnAsync(conn::ConnPtr c, MetadataPtr metadata) {
  auto handling = HandleTCP(context::NewConnContext(std::move(c), std::move(metadata)));
  co_await std::move(handling);
}

namespace {

// Runs `f` when the scope ends.
template <class F>
struct Defer {
  F f;
  // Runs on every way out of the scope, co_return included. A destructor can't await, so f has to
  // finish at once, and it must not throw.
  ~Defer() { f(); }
};
template <class F>
Defer(F) -> Defer<F>;

}  // namespace

conn::Task<void> Tunnel::HandleTCP(std::shared_ptr<context::ConnContext> cc) {
  auto metadata = cc->Metadata();
  auto inbound = std::dynamic_pointer_cast<common::net::BufferedConn>(cc->Conn());
  if (!IsHandle(metadata->Type)) {
    (void)inbound->Close();
    co_return;
  }
  // From here on every return closes the inbound. Being declared first, this guard runs last,
  // after those for the peek lock, the tracker and the dial context.
  Defer close_inbound{[&] { (void)inbound->Close(); }};

  if (!metadata->Valid()) {
    log::Warnln("[Metadata] not valid: %#v", MetadataSyntax(*metadata));
    co_return;
  }

  FixMetadata(*metadata);
  // An error isn't final yet: for a fake address without a record, sniffing may still find the
  // domain. The connection is given up further down if that fails too.
  Error pre_handle_err = PreHandleMetadata(*metadata);
  if (pre_handle_err) log::Debugln("[Metadata PreHandle] error: %s", pre_handle_err.text());

  // Clears the mark, so that Peeked() below speaks of peeks made from here on.
  inbound->ResetPeeked();
  bool sniffed = false;
  if (IsSniffing()) {
    if (auto sniffer = LoadSniffer(); sniffer && sniffer->Enable()) {
      auto sniffing = sniffer->TCPSniff(inbound, *metadata);
      sniffed = co_await std::move(sniffing);
    }
  }
  if (pre_handle_err && !sniffed) {
    log::Debugln("[Metadata PreHandle] failed to sniff a domain for connection %s --> %s, give up",
                 metadata->SourceDetail(), metadata->RemoteAddress());
    co_return;
  }

  // Waits briefly for the client's first bytes in the background, so an outbound that sends
  // them with its handshake has them, while a server-speaks-first client is not held up.
  auto peek_mu = std::make_shared<conn::AsyncMutex>();
  if (!inbound->Peeked()) {
    // Locked here and not in the spawned coroutine, so the dial can't take the lock before the
    // peek has begun. Whoever locks it next waits until the peek has ended by data, an error or
    // the 200 ms limit.
    co_await peek_mu->Lock();
    asio::co_spawn(
        inbound->get_executor(),
        [inbound, peek_mu]() -> conn::Task<void> {
          (void)inbound->SetReadDeadline(conn::Clock::now() + kPeekWait);
          (void)co_await inbound->Peek(1);
          (void)inbound->SetReadDeadline(conn::kNoDeadline);
          peek_mu->Unlock();
        },
        asio::detached);
  }

  MatchResult choice = co_await ResolveMetadata(metadata);
  // No error and no proxy together become an error, so the code below may use choice.proxy without
  // a check.
  if (!choice.err && !choice.proxy) choice.err = Errorf("proxy %s not found", "DIRECT");
  if (choice.err) {
    log::Warnln("[Metadata] parse failed: %s", choice.err.text());
    co_return;
  }

  MetadataPtr dial_metadata = metadata;
  if (!metadata->Host.empty() && resolver_.SearchHosts) {
    HostsSearch found = resolver_.SearchHosts(metadata->Host, false);
    if (found.found && found.value) {
      if (auto ip = found.value->RandIP(); ip && !(resolver_.IsFakeIP && resolver_.IsFakeIP(*ip))) {
        metadata->DstIP = *ip;
        metadata->DNSMode = constant::DNSHosts;
        // From here the two may differ: the dial uses dial_metadata, while the log lines and the
        // tracker keep metadata.
        dial_metadata = Metadata::Pure(metadata);
      }
    }
  }

  // Named members rather than a structured binding: clang 14 cannot capture bindings.
  auto dial_ctx = context::cancel::Context::WithDeadline(context::cancel::Context::Background(),
                                                         inbound->get_executor(),
                                                         conn::Clock::now() + kDialTimeout);
  auto& ctx = dial_ctx.first;
  auto& cancel = dial_ctx.second;
  // The context is made once, so its five seconds cover all attempts and the waits between them,
  // not each attempt anew.
  Defer cancel_dial{[&] { cancel(); }};

  int64_t early_bytes = 0;
  auto dial = [&]() -> conn::Task<Result<constant::ConnPtr>> {
    auto dialed = co_await choice.proxy->DialContext(ctx, dial_metadata);
    if (!dialed) co_return dialed.error();
    constant::ConnPtr remote = *dialed;
    // The answer is optional: a definite true goes on to the early write, while false and no
    // answer return the connection as it is.
    if (remote->NeedHandshake() != true) co_return remote;
    // Waits for the background peek to end, so that two reads on the inbound don't overlap and the
    // buffer is settled before it is copied.
    co_await peek_mu->Lock();
    Defer unlock{[&] { peek_mu->Unlock(); }};
    auto peeked = co_await inbound->Peek(inbound->Buffered());
    std::vector<uint8_t> early(peeked.bytes.begin(), peeked.bytes.end());
    conn::IoResult written = co_await remote->Write(early);
    if (!written.err) {
      // The bytes leave the inbound's buffer after the write has worked and not before: a failed
      // attempt leaves them for the next one, and after success the relay doesn't send them again.
      early_bytes = static_cast<int64_t>(early.size());
      (void)co_await inbound->Discard(early.size());
      co_return remote;
    }
    (void)remote->Close();
    // A failed write through a chain with REJECT is returned as a success, which ends the retries;
    // other chains give back the write's error.
    for (const auto& name : remote->Chains()) {
      if (name == "REJECT") co_return remote;
    }
    co_return written.err;
  };
  std::function<conn::Task<Result<constant::ConnPtr>>()> attempt = dial;
  std::function<void(const Error&)> report = [&](const Error& err) {
    LogMetadataErr(*metadata, choice.rule.get(), *choice.proxy, err);
  };
  auto remote = co_await Retry(ctx, attempt, report);
  if (!remote) co_return;

  LogMetadata(*metadata, choice.rule.get(), **remote);

  // early_bytes went out before the tracker existed, so they are handed over as its starting
  // upload count.
  auto tracker = statistic::NewTCPTracker(*remote, manager_, metadata, choice.rule.get(),
                                          early_bytes, 0, true);
  Defer close_tracker{[&] { (void)tracker->Close(); }};

  (void)inbound->SetReadDeadline(conn::Clock::now());
  // The deadline set to now cuts short a peek still waiting, and the lock then makes sure it is
  // over. Clearing the deadline comes after that, so the relay starts without a limit and with no
  // other read under way.
  co_await peek_mu->Lock();
  Defer unlock_peek{[&] { peek_mu->Unlock(); }};
  (void)inbound->SetReadDeadline(conn::kNoDeadline);

  co_await common::net::Relay(inbound, tracker);
}

// ---- retry ----

bool Tunnel::ShouldStopRetry(const Error& err) const {
  for (const Error& target : resolver_.no_retry_errors) {
    if (Is(err, target)) return true;
  }
  return false;
}

// Makes at most ten attempts with at most nine waits between them. It ends early on success, on an
// error listed as not worth retrying, or when the wait itself fails; in that last case the caller
// still gets the attempt's error, not the wait's.
conn::Task<Error> Tunnel::RetryAttempts(context::cancel::ContextPtr ctx,
                                        std::function<conn::Task<Error>()> attempt,
                                        std::function<void(const Error&)> on_error) {
  auto slow_down = slow_down_maker_();
  Error last;
  for (int i = 0; i < 10; ++i) {
    last = co_await attempt();
    if (!last) co_return last;
    if (on_error) on_error(last);
    if (ShouldStopRetry(last)) co_return last;
    if (i == 9) break;
    if (co_await slow_down->Wait(ctx)) co_return last;
  }
  co_return last;
}

// Fits an attempt that yields a connection to RetryAttempts, which deals in errors alone: the
// wrapper keeps the connection in out and passes on the error. out is returned just when no error
// came back, so it holds the connection of the attempt that worked.
template <class ConnT>
conn::Task<Result<ConnT>> Tunnel::RetryFor(context::cancel::ContextPtr ctx,
                                           std::function<conn::Task<Result<ConnT>>()> attempt,
                                           std::function<void(const Error&)> on_error) {
  ConnT out;
  std::function<conn::Task<Error>()> each = [&]() -> conn::Task<Error> {
    auto r = co_await attempt();
    if (!r) co_return r.error();
    out = *r;
    co_return Error{};
  };
  auto retrying = RetryAttempts(std::move(ctx), each, std::move(on_error));
  Error err = co_await std::move(retrying);
  if (err) co_return err;
  co_return out;
}

conn::Task<Result<constant::ConnPtr>> Tunnel::Retry(
    context::cancel::ContextPtr ctx, std::function<conn::Task<Result<constant::ConnPtr>>()> attempt,
    std::function<void(const Error&)> on_error) {
  // Not a coroutine itself: the arguments move into RetryFor's by-value parameters, which live in
  // its frame, so the returned task doesn't depend on this call's stack.
  return RetryFor<constant::ConnPtr>(std::move(ctx), std::move(attempt), std::move(on_error));
}

conn::Task<Result<constant::PacketConnPtr>> Tunnel::Retry(
    context::cancel::ContextPtr ctx,
    std::function<conn::Task<Result<constant::PacketConnPtr>>()> attempt,
    std::function<void(const Error&)> on_error) {
  return RetryFor<constant::PacketConnPtr>(std::move(ctx), std::move(attempt), std::move(on_error));
}

// ---- log lines ----

void Tunnel::LogMetadataErr(const Metadata& m, const constant::Rule* rule,
                            const constant::ProxyAdapter& proxy, const Error& err) const {
  if (rule != nullptr) {
    log::Warnln("[%s] dial %s (match %s/%s) %s --> %s error: %s", NetText(m), proxy.Name(),
                constant::String(rule->RuleType()), rule->Payload(), m.SourceDetail(),
                m.RemoteAddress(), err.text());
  } else {
    log::Warnln("[%s] dial %s %s --> %s error: %s", NetText(m), proxy.Name(), m.SourceDetail(),
                m.RemoteAddress(), err.text());
  }
}

void Tunnel::LogMetadata(const Metadata& m, const constant::Rule* rule,
                         const constant::Connection& remote) const {
  if (!log::Wanted(log::INFO)) return;  // spares the chain's and the rule's texts
  const std::string chain = remote.Chains().String();
  // The order mirrors ResolveMetadata: a special proxy is chosen there before mode and rules, and
  // global and direct modes bring no rule, so the last branch is left for rules that didn't match.
  if (!m.SpecialProxy.empty()) {
    log::Infoln("[%s] %s --> %s using %s", NetText(m), m.SourceDetail(), m.RemoteAddress(), chain);
  } else if (rule != nullptr) {
    const std::string type = constant::String(rule->RuleType());
    const std::string payload = rule->Payload();
    // With a payload the text is like "DomainSuffix(example.com)", without one just the type.
    const std::string rule_text = payload.empty() ? type : Sprintf("%s(%s)", type, payload);
    log::Infoln("[%s] %s --> %s match %s using %s", NetText(m), m.SourceDetail(), m.RemoteAddress(),
                rule_text, chain);
  } else if (Mode() == Global) {
    log::Infoln("[%s] %s --> %s using GLOBAL", NetText(m), m.SourceDetail(), m.RemoteAddress());
  } else if (Mode() == Direct) {
    log::Infoln("[%s] %s --> %s using DIRECT", NetText(m), m.SourceDetail(), m.RemoteAddress());
  } else {
    log::Infoln("[%s] %s --> %s doesn't match any rule using %s", NetText(m), m.SourceDetail(),
                m.RemoteAddress(), chain);
  }
}

}  // namespace tarsel::tunnel
