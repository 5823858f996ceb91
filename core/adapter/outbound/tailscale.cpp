#include "adapter/outbound/tailscale.h"

#include <sys/stat.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/tailscale_dns.h"
#include "common/taskgroup/exception_error.h"
#include "component/ca/cert_pool.h"
#include "component/dialer/dialer.h"
#include "constant/path.h"
#include "constant/version.h"
#include "dns/config/nameserver.h"
#include "dns/overlay_client.h"
#include "dns/resolver.h"
#include "log/log.h"
#include "platform/tailscale/facility.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace ts = platform::tailscale;
using boost::asio::ip::address;
using common::structure::Field;
using context::cancel::Context;

const common::structure::FieldTable& TailscaleOption::StructureFields() {
  using O = TailscaleOption;
  static const common::structure::FieldTable t = JoinFields({
      NamedEntryFields<O>(),
      {
          Field("Hostname", &O::Hostname, R"(proxy:"hostname,omitempty")"),
          Field("AuthKey", &O::AuthKey, R"(proxy:"auth-key,omitempty")"),
          Field("ControlURL", &O::ControlURL, R"(proxy:"control-url,omitempty")"),
          Field("StateDir", &O::StateDir, R"(proxy:"state-dir,omitempty")"),
          Field("Ephemeral", &O::Ephemeral, R"(proxy:"ephemeral,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          InheritedField<O>("AcceptRoutes", &O::AcceptRoutes, R"(proxy:"accept-routes,omitempty")"),
          InheritedField<O>("ExitNode", &O::ExitNode, R"(proxy:"exit-node,omitempty")"),
          InheritedField<O>("ExitNodeAllowLANAccess", &O::ExitNodeAllowLANAccess,
                            R"(proxy:"exit-node-allow-lan-access,omitempty")"),
      },
  });
  return t;
}

// Ends once; every wait that began before or after sees the same error.
class TailscaleBackendSignal {
 public:
  void Set(Error err) {
    std::map<uint64_t, std::shared_ptr<Channel>> waiting;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      err_ = std::move(err);
      waiting.swap(waiting_);
    }
    for (auto& [id, channel] : waiting)
      channel->try_send(boost::system::error_code{}, err_);
  }

  // The signal's error, or the error of whichever context ends first.
  nc::Task<Error> Wait(context::ContextPtr life, context::ContextPtr caller) {
    auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 3);
    uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (done_) co_return err_;
      id = next_id_++;
      waiting_.emplace(id, channel);
    }
    auto stop_life = EndsInto(life, channel);
    auto stop_caller = EndsInto(caller, channel);
    auto [ec, err] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    stop_life();
    stop_caller();
    {
      std::lock_guard lock(mu_);
      waiting_.erase(id);
    }
    if (ec) co_return Error::New(ec.message());
    co_return err;
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Error)>;

  static std::function<bool()> EndsInto(const context::ContextPtr& ctx,
                                        const std::shared_ptr<Channel>& channel) {
    std::weak_ptr<Context> weak = ctx;
    return ctx->AfterFunc([weak, channel] {
      if (auto ended = weak.lock()) channel->try_send(boost::system::error_code{}, ended->Err());
    });
  }

  std::mutex mu_;
  bool done_ = false;
  Error err_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::shared_ptr<Channel>> waiting_;
};

namespace {

constexpr std::string_view kEngineName = "tarsel";
constexpr auto kPrefsTimeout = std::chrono::seconds(30);

const Error& ErrTailscaleClosed() {
  static const Error err = Error::New("tailscale outbound closed");
  return err;
}

// The node facility's process-wide settings, made once before any adapter exists: the node
// reports the engine beside its own version, and does not upload its logs.
const bool kTailscaleFacilitySet = [] {
  ts::AddHostinfoHook([](ts::Hostinfo& info) {
    auto facility = ts::InstalledFacility();
    std::string version = facility ? facility->Version : std::string();
    boost::algorithm::trim(version);
    info.IPNVersion = Sprintf("%s-%s-%s", version, kEngineName, constant::kVersion);
  });
  ts::SetEnvSwitch("TS_NO_LOGS_NO_SUPPORT", "true");
  return true;
}();

// "[a b]", as the debug lines print a lookup's answer.
std::string AddressList(const std::vector<address>& ips) {
  std::string out = "[";
  for (size_t i = 0; i < ips.size(); ++i) {
    if (i) out += " ";
    out += ips[i].to_string();
  }
  return out + "]";
}

// The node keeps its keys there: missing folders are made for the owner only, and the state
// folder itself is closed to everyone else even when it existed.
Error PrepareStateDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(dir)) {
    made /= part;
    if (std::filesystem::is_directory(made, ec)) continue;
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return Errorf("mkdir %s: %s", made.string(), std::strerror(errno));
  }
  if (chmod(dir.c_str(), 0700) != 0) return Errorf("chmod %s: %s", dir, std::strerror(errno));
  return {};
}

// The exit node named by IP or name is set once, at the node's first running state; a failure
// only leaves the node without one.
nc::Task<Error> ApplyExitNodePrefs(std::shared_ptr<ts::Node> node, context::ContextPtr parent,
                                   TailscalePrefsOption option) {
  auto [ctx, cancel] = Context::WithDeadline(parent, co_await asio::this_coro::executor,
                                             nc::Clock::now() + kPrefsTimeout);
  auto client = co_await node->GetLocalClient();
  if (!client) {
    cancel();
    co_return client.error();
  }
  auto status = co_await (*client)->GetStatus(ctx);
  if (!status) {
    cancel();
    co_return status.error();
  }
  ts::MaskedPrefs prefs;
  prefs.ExitNodeAllowLANAccess = option.ExitNodeAllowLANAccess;
  auto ip = node->ExitNodeIPFromText(option.ExitNode, *status);
  if (!ip) {
    cancel();
    co_return ip.error();
  }
  prefs.ExitNodeIP = *ip;
  Error err = co_await (*client)->EditPrefs(ctx, prefs);
  cancel();
  co_return err;
}

// Ends the initialisation wait at the node's first real state; with an exit node given by IP or
// name it stays until the node first runs and sets that exit node.
nc::Task<void> WatchBackendState(std::shared_ptr<ts::Node> node,
                                 std::shared_ptr<TailscaleBackendSignal> signal,
                                 context::ContextPtr ctx, TailscalePrefsOption option,
                                 std::string name) {
  auto client = co_await node->GetLocalClient();
  if (!client) {
    signal->Set(client.error());
    co_return;
  }
  auto watch = co_await (*client)->WatchNotifications(ctx, true);
  if (!watch) {
    signal->Set(watch.error());
    co_return;
  }
  struct CloseWatch {
    ts::NotificationWatch& watch;
    ~CloseWatch() { watch.Close(); }
  } close_watch{**watch};
  const bool needs_status = tailscaleExitNodeNeedsStatus(option);
  bool initialised = false;
  for (;;) {
    auto notify = co_await (*watch)->Next();
    if (!notify) {
      // A watch that ends because the adapter closed ends the waits with the close's reason,
      // whichever of the two the waiters hear of first.
      Error closed = ctx->Err();
      signal->Set(closed ? closed : notify.error());
      co_return;
    }
    if (!notify->NodeState) continue;
    const ts::State state = *notify->NodeState;
    if (state != ts::State::NoState && !initialised) {
      signal->Set(Error{});
      if (!needs_status) co_return;
      initialised = true;
    }
    if (needs_status && state == ts::State::Running) {
      if (Error err = co_await ApplyExitNodePrefs(node, ctx, option))
        log::Warnln("[Tailscale](%s) set exit node failed: %v", name, err);
      co_return;
    }
  }
}

}  // namespace

Result<std::shared_ptr<Tailscale>> NewTailscale(TailscaleOption option) {
  if (option.StateDir.empty()) option.StateDir = "tailscale";
  const constant::Path& paths = constant::GetPath();
  option.StateDir = paths.Resolve(option.StateDir);
  if (!paths.IsSafePath(option.StateDir)) return paths.ErrNotSafePath(option.StateDir);
  const std::string addr = option.ControlURL.empty() ? "tailscale" : option.ControlURL;
  BaseOption base =
      NewBaseOption(option.Name, addr, constant::AdapterType::Tailscale, option.UDP, option.Basic);
  base.TFO = false;
  base.MPTCP = false;
  auto adapter = std::make_shared<Tailscale>(std::move(base), std::move(option));
  // The adapter's resolver asks the network's DNS by way of the client registered below.
  dns::Config config;
  dns::NameServer own;
  own.Net = "tailscale";
  own.Addr = adapter->Name();
  config.Main.push_back(own);
  adapter->dnsResolver_ = dns::NewResolver(config).Main;
  auto transport = std::make_shared<tailscaleDNSTransport>(adapter, adapter->Name());
  adapter->unregisterDNSResolver_ = dns::RegisterTailscaleDnsClient(adapter->Name(), transport);
  return adapter;
}

Tailscale::Tailscale(BaseOption base, TailscaleOption option)
    : Base(std::move(base)),
      option_(std::move(option)),
      backendInit_(std::make_shared<TailscaleBackendSignal>()) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  dialer_ = option_.Basic.NewDialer(DialOptions());
  settings_ = makeNodeSettings();
  if (auto facility = ts::InstalledFacility()) server_ = facility->NewNode(settings_);
}

Tailscale::~Tailscale() {
  Close();
}

ts::NodeSettings Tailscale::makeNodeSettings() {
  ts::NodeSettings s;
  s.Dir = option_.StateDir;
  s.Hostname = option_.Hostname;
  s.AuthKey = option_.AuthKey;
  s.ControlURL = option_.ControlURL;
  s.Ephemeral = option_.Ephemeral;
  // The node calls these from its own tasks, possibly after the adapter is gone.
  const std::string name = Name();
  const std::shared_ptr<constant::Dialer> dialer = dialer_;
  const context::ContextPtr life = ctx_;
  s.Dial = [name, dialer, life](std::string network,
                                std::string address) -> nc::Task<Result<nc::ConnPtr>> {
    log::Debugln("[Tailscale](%s) SystemDialer: start dial %s %s", name, network, address);
    auto c = co_await dialer->DialContext(life, network, address);
    log::Debugln("[Tailscale](%s) SystemDialer: finish dial %s %s, err: %v", name, network, address,
                 c ? Error{} : c.error());
    co_return c;
  };
  s.ListenPacket = [name, dialer, life](
                       std::string network,
                       std::string address) -> nc::Task<Result<nc::PacketConnPtr>> {
    log::Debugln("[Tailscale](%s) SystemPacketListener: start listen %s %s", name, network,
                 address);
    const nc::Addr no_remote;
    auto pc = co_await dialer->ListenPacket(life, network, address, no_remote);
    log::Debugln("[Tailscale](%s) SystemPacketListener: finish listen %s %s, err: %v", name,
                 network, address, pc ? Error{} : pc.error());
    co_return pc;
  };
  s.LookupHook = [name](std::string host) -> nc::Task<Result<std::vector<address>>> {
    log::Debugln("[Tailscale](%s) LookupHook: start lookup %s", name, host);
    auto r = component::resolver::ProxyServerHostResolver.load();
    auto ips = co_await component::resolver::LookupIPWithResolver(host, r);
    log::Debugln("[Tailscale](%s) LookupHook: finish lookup %s, ips: %v, err: %v", name, host,
                 AddressList(ips ? *ips : std::vector<address>{}), ips ? Error{} : ips.error());
    co_return ips;
  };
  s.RootCAs = component::ca::GetCertPool();
  s.UserLogf = [name](const std::string& line) { log::Infoln("[Tailscale](%s) %s", name, line); };
  s.Logf = [name](const std::string& line) { log::Debugln("[Tailscale](%s) %s", name, line); };
  return s;
}

Task<Error> Tailscale::start() {
  const common::singleflight::Group<bool>::Function run = [this] { return startNode(); };
  auto r = co_await startOnce_.Do("start", run);
  co_return r.Err;
}

Task<Result<bool>> Tailscale::startNode() {
  auto keep = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return ErrTailscaleClosed();
    startRan_ = true;
  }
  Error err;
  if (!server_)
    err = Error::New("tailscale outbound: no Tailscale node facility in this build");
  else
    err = PrepareStateDir(option_.StateDir);
  if (!err) err = co_await server_->Start();
  if (err) {
    backendInit_->Set(err);
    co_return err;
  }
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    closed = closed_;
    serverStarted_ = !closed;
  }
  // A Close while the node was starting could not close it yet: it is closed here, once.
  if (closed) {
    server_->Close();
    backendInit_->Set(ErrTailscaleClosed());
    co_return ErrTailscaleClosed();
  }
  auto [prefs_ctx, cancel_prefs] = Context::WithDeadline(ctx_, co_await asio::this_coro::executor,
                                                         nc::Clock::now() + kPrefsTimeout);
  err = co_await applyPrefs(prefs_ctx);
  cancel_prefs();
  if (err) {
    backendInit_->Set(err);
    co_return err;
  }
  const TailscalePrefsOption prefs = option_;
  // A watcher that threw must not leave the dials waiting.
  auto watcher_ended = [signal = backendInit_](std::exception_ptr thrown) {
    if (thrown) signal->Set(common::taskgroup::ErrorOfException(thrown));
  };
  asio::co_spawn(co_await asio::this_coro::executor,
                 WatchBackendState(server_, backendInit_, ctx_, prefs, Name()), watcher_ended);
  co_return true;
}

Task<Error> Tailscale::applyPrefs(context::ContextPtr ctx) {
  auto prefs = buildTailscaleMaskedPrefs(option_);
  if (!prefs) co_return Error{};
  auto client = co_await localClient();
  if (!client) co_return client.error();
  co_return co_await (*client)->EditPrefs(ctx, *prefs);
}

Task<Error> Tailscale::ensureStarted(context::ContextPtr ctx) {
  if (Error err = co_await start()) co_return err;
  co_return co_await backendInit_->Wait(ctx_, ctx);
}

Task<Result<std::shared_ptr<ts::LocalClient>>> Tailscale::localClient() {
  if (!server_)
    co_return Error::New("tailscale outbound: no Tailscale node facility in this build");
  co_return co_await server_->GetLocalClient();
}

Task<Result<std::shared_ptr<ts::Netstack>>> Tailscale::netstack(context::ContextPtr ctx) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  co_return co_await server_->Up(ctx);
}

Task<Result<constant::ConnPtr>> Tailscale::DialContext(context::ContextPtr ctx,
                                                       constant::MetadataPtr metadata) {
  auto stack = co_await netstack(ctx);
  if (!stack) co_return stack.error();
  const std::optional<address> v4 = server_->IPv4();
  const std::optional<address> v6 = server_->IPv6();
  // The engine dialer resolves with the network's DNS and opens each literal address through
  // the node's stack, from the node's address of the destination's family.
  auto through_node = [stack = *stack, ctx, v4, v6](
                          std::string, std::string hostport) -> nc::Task<Result<nc::ConnPtr>> {
    std::string host, port;
    if (Error err = constant::SplitHostPort(hostport, host, port)) co_return err;
    boost::system::error_code ec;
    const address ip = boost::asio::ip::make_address(host, ec);
    if (ec) co_return Errorf("ParseAddr(%q): %s", host, ec.message());
    uint16_t number = 0;
    auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
    if (parsed.ec != std::errc() || parsed.ptr != port.data() + port.size())
      co_return Errorf("invalid port %q", port);
    const std::optional<address>& local = ip.is_v6() ? v6 : v4;
    if (!local) co_return Errorf("tailscale node has no %s address", ip.is_v6() ? "IPv6" : "IPv4");
    co_return co_await stack->DialTCP(ctx, *local, ip, number);
  };
  std::vector<component::dialer::Option> options = DialOptions();
  options.push_back(component::dialer::WithResolver(LookupThrough(dnsResolver_)));
  options.push_back(
      component::dialer::WithNetDialer(component::dialer::NetDialerFunc(through_node)));
  auto dialer = component::dialer::NewDialer(std::move(options));
  auto c = co_await dialer->DialContext(ctx, "tcp", metadata->RemoteAddress());
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Error> Tailscale::resolveUDP(constant::Metadata& metadata) {
  if (metadata.Host.empty()) co_return Error{};
  auto ip = co_await resolveIPWithResolver(metadata.Host, Prefer(), dnsResolver_);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  metadata.DstIP = *ip;
  co_return Error{};
}

Task<Error> Tailscale::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  co_return co_await resolveUDP(*metadata);
}

Task<Result<constant::PacketConnPtr>> Tailscale::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  if (Error err = co_await resolveUDP(*metadata)) co_return err;
  auto stack = co_await server_->Up(ctx);
  if (!stack) co_return stack.error();
  const bool v6 = metadata->DstIP && metadata->DstIP->is_v6();
  const std::optional<address> local = v6 ? server_->IPv6() : server_->IPv4();
  if (!local) co_return Errorf("tailscale node has no %s address", v6 ? "IPv6" : "IPv4");
  auto pc = co_await (*stack)->ListenPacket("udp", nc::JoinHostPort(local->to_string(), 0));
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(*pc, *this);
}

Error Tailscale::Close() {
  cancel_();
  std::function<void()> unregister;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    unregister = std::move(unregisterDNSResolver_);
    unregisterDNSResolver_ = nullptr;
    // A start that has not run never will; one under way closes the node itself.
    closed_ = true;
    started = serverStarted_;
    serverStarted_ = false;
  }
  if (unregister) unregister();
  if (started && server_) return server_->Close();
  return {};
}

}  // namespace tarsel::adapter::outbound
