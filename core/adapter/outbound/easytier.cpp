/*
 * Reaches destinations through an EasyTier overlay node that runs for this adapter. Construction
 * renders the settings and registers a DNS client but starts nothing; a dial or packet listen
 * brings the node up through ensureStarted and init. The destination is then reduced to an IPv4
 * address and handed to the running instance. Host and instance are shared between calls under
 * mu_, and Close or a failed start takes them out again.
 */
#include "adapter/outbound/easytier.h"

#include <filesystem>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/easytier_dns_transport.h"
#include "adapter/outbound/easytier_instance_id.h"
#include "common/cancel/context.h"
#include "component/easytier/config.h"
#include "component/easytier/required_flags.h"
#include "component/easytier/services.h"
#include "component/resolver/resolver.h"
#include "component/resource/safe_write.h"
#include "constant/path.h"
#include "dns/overlay_client.h"
#include "log/log.h"
#include "platform/easytier/facility.h"

namespace tarsel::adapter::outbound {

namespace ip = boost::asio::ip;
namespace et = component::easytier;
namespace pet = platform::easytier;
using common::structure::Field;
using context::cancel::Context;

namespace {

const Error kEasyTierClosed = Error::New("easytier outbound closed");
const Error kEasyTierNotReady = Error::New("easytier instance is not ready");
const Error kOverlayIPv4Only = Error::New("easytier: overlay dial supports IPv4 only");

// Used for the rendered settings and again when the instance is created, so both carry the same
// name.
std::string EasyTierInstanceName(const EasyTierOption& o) {
  return o.InstanceName.empty() ? o.Name : o.InstanceName;
}

// The entry's node settings, with the instance name defaulted to the entry's name.
et::Config EasyTierStructuredConfig(const EasyTierOption& o) {
  // Copying into the base type keeps the node settings and leaves out what belongs to the adapter,
  // such as UDP and StateDir.
  et::Config c = o;
  c.InstanceName = EasyTierInstanceName(o);
  return c;
}

}  // namespace

// Ties configuration keys to members: InheritedField for those that come from et::Config, Field
// for those the option declares itself. The table is built on the first call and shared
// afterwards.
const common::structure::FieldTable& EasyTierOption::StructureFields() {
  using O = EasyTierOption;
  static const common::structure::FieldTable t = JoinFields({
      NamedEntryFields<O>(),
      {
          InheritedField<O>("NetworkName", &O::NetworkName, R"(proxy:"network-name,omitempty")"),
          InheritedField<O>("NetworkSecret", &O::NetworkSecret,
                            R"(proxy:"network-secret,omitempty")"),
          InheritedField<O>("Hostname", &O::Hostname, R"(proxy:"hostname,omitempty")"),
          InheritedField<O>("IPv4", &O::IPv4, R"(proxy:"ipv4,omitempty")"),
          InheritedField<O>("DHCP", &O::DHCP, R"(proxy:"dhcp,omitempty")"),
          InheritedField<O>("Peers", &O::Peers, R"(proxy:"peers,omitempty")"),
          InheritedField<O>("Listeners", &O::Listeners, R"(proxy:"listeners,omitempty")"),
          InheritedField<O>("NoListener", &O::NoListener, R"(proxy:"no-listener,omitempty")"),
          InheritedField<O>("MappedListeners", &O::MappedListeners,
                            R"(proxy:"mapped-listeners,omitempty")"),
          InheritedField<O>("ExitNodes", &O::ExitNodes, R"(proxy:"exit-nodes,omitempty")"),
          InheritedField<O>("ProxyNetworks", &O::ProxyNetworks,
                            R"(proxy:"proxy-networks,omitempty")"),
          InheritedField<O>("InstanceName", &O::InstanceName, R"(proxy:"instance-name,omitempty")"),
          Field("StateDir", &O::StateDir, R"(proxy:"state-dir,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          InheritedField<O>("AcceptDNS", &O::AcceptDNS, R"(proxy:"accept-dns,omitempty")"),
          InheritedField<O>("EnableExitNode", &O::EnableExitNode,
                            R"(proxy:"enable-exit-node,omitempty")"),
          InheritedField<O>("EnableEncryption", &O::EnableEncryption,
                            R"(proxy:"enable-encryption,omitempty")"),
          InheritedField<O>("EncryptionAlgorithm", &O::EncryptionAlgorithm,
                            R"(proxy:"encryption-algorithm,omitempty")"),
          InheritedField<O>("PrivateMode", &O::PrivateMode, R"(proxy:"private-mode,omitempty")"),
          InheritedField<O>("LatencyFirst", &O::LatencyFirst, R"(proxy:"latency-first,omitempty")"),
          InheritedField<O>("DisableP2P", &O::DisableP2P, R"(proxy:"disable-p2p,omitempty")"),
          InheritedField<O>("EnableKCPProxy", &O::EnableKCPProxy,
                            R"(proxy:"enable-kcp-proxy,omitempty")"),
          InheritedField<O>("DisableKCPInput", &O::DisableKCPInput,
                            R"(proxy:"disable-kcp-input,omitempty")"),
          InheritedField<O>("EnableQUICProxy", &O::EnableQUICProxy,
                            R"(proxy:"enable-quic-proxy,omitempty")"),
          InheritedField<O>("DisableQUICInput", &O::DisableQUICInput,
                            R"(proxy:"disable-quic-input,omitempty")"),
          InheritedField<O>("MTU", &O::MTU, R"(proxy:"mtu,omitempty")"),
          InheritedField<O>("TLDDNSZone", &O::TLDDNSZone, R"(proxy:"tld-dns-zone,omitempty")"),
          InheritedField<O>("SecureMode", &O::SecureMode, R"(proxy:"secure-mode,omitempty")"),
          InheritedField<O>("LocalPrivateKey", &O::LocalPrivateKey,
                            R"(proxy:"local-private-key,omitempty")"),
          InheritedField<O>("LocalPublicKey", &O::LocalPublicKey,
                            R"(proxy:"local-public-key,omitempty")"),
      },
  });
  return t;
}

// Builds the adapter without starting the node: settings that cannot be rendered and a forbidden
// state directory are reported here, while failures of the node itself show up when it is first
// needed.
Result<std::shared_ptr<EasyTier>> NewEasyTier(EasyTierOption option) {
  auto rendered = EasyTierStructuredConfig(option).RenderTOML();
  if (!rendered) return rendered.error();
  std::string config_toml = et::ApplyRequiredFlags(*rendered);
  const constant::Path& paths = constant::GetPath();
  // An entry named home without a state-dir uses easytier/home, which keeps the stored instance
  // IDs of differently named entries apart.
  const std::string state_dir = paths.Resolve(
      option.StateDir.empty() ? (std::filesystem::path("easytier") / option.Name).string()
                              : option.StateDir);
  // Checked before the path is handed on, since init later creates folders and writes the ID
  // there.
  if (!paths.IsSafePath(state_dir)) return paths.ErrNotSafePath(state_dir);
  BaseOption base =
      NewBaseOption(option.Name, option.NetworkName.empty() ? "easytier" : option.NetworkName,
                    constant::AdapterType::EasyTier, option.UDP, option.Basic);
  // Cleared after NewBaseOption has taken in the entry's basic options, so the entry cannot switch
  // these two on in the base.
  base.TFO = false;
  base.MPTCP = false;
  // The option is moved away here, so whatever reads it has to come above; from now on the name is
  // taken from the adapter.
  auto adapter = std::make_shared<EasyTier>(std::move(base), std::move(option),
                                            std::move(config_toml), state_dir);
  // The transport refers to the adapter and so can be made only once that exists. What the
  // registration returns is kept, for Close and the destructor to undo it.
  auto transport = std::make_shared<easyTierDNSTransport>(adapter, adapter->Name());
  adapter->setUnregister(dns::RegisterEasyTierDnsClient(adapter->Name(), std::move(transport)));
  return adapter;
}

// zone_ is computed from option_, not from the parameter that has been moved from, so option_ must
// be declared before zone_ in the class.
EasyTier::EasyTier(BaseOption base, EasyTierOption option, std::string config_toml,
                   std::string state_dir)
    : Base(std::move(base)),
      option_(std::move(option)),
      config_toml_(std::move(config_toml)),
      state_dir_(std::move(state_dir)),
      zone_(et::NormalizeZone(option_.TLDDNSZone)) {
  dialer_ = option_.Basic.NewDialer(DialOptions());
  // A context of the adapter's own, not a caller's: cancelling the dial that started the node does
  // not cancel the node.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

// Also runs after an explicit Close, so the same steps may happen twice; shutdown then finds empty
// pointers and closes nothing.
EasyTier::~EasyTier() {
  cancel_();
  if (unregister_) unregister_();
  (void)shutdown();
}

// Waits for the node's start and returns its error. The adapter must be owned by a shared_ptr, as
// NewEasyTier arranges, or shared_from_this would throw.
Task<Error> EasyTier::ensureStarted(context::ContextPtr ctx) {
  // The start keeps the adapter alive while it runs, also after every caller stopped waiting.
  const BackgroundStart::Start start =
      [self = std::static_pointer_cast<EasyTier>(shared_from_this())]() -> Task<Error> {
    Error err = co_await self->init();
    // init may fail with a host or an instance already stored; taking them out here keeps
    // currentInstance from handing out a half-started node. The caller gets the error of the
    // start, not that of the shutdown.
    if (err) (void)self->shutdown();
    co_return err;
  };
  co_return co_await start_.Wait(std::move(ctx), start);
}

// Brings the node up in a fixed order: state folder, host, instance, stored ID, start. Host and
// instance go into the members as soon as they exist, so that shutdown can reach them after a
// later failure.
Task<Error> EasyTier::init() {
  if (Error err = component::resource::MakeFolders(state_dir_))
    co_return Errorf("easytier: create state-dir: %w", err);
  // The ID saved by an earlier start is offered to CreateInstance; the one the instance then
  // reports is written back below.
  const std::string stored_id = loadInstanceID(state_dir_);
  pet::HostFactory factory = pet::InstalledHostFactory();
  if (!factory) co_return pet::NoFacilityError;
  auto host = co_await factory(ctx_, et::NewServices(dialer_));
  if (!host) co_return host.error();
  {
    // Stored before CreateInstance is awaited, so a Close in the meantime finds the host. The lock
    // covers the assignment alone and is not held across a co_await.
    std::lock_guard lock(mu_);
    host_ = *host;
  }
  auto instance = co_await (*host)->CreateInstance(ctx_, config_toml_,
                                                   EasyTierInstanceName(option_), stored_id);
  if (!instance) co_return instance.error();
  const std::string id = (*instance)->ID();
  {
    std::lock_guard lock(mu_);
    instance_ = *instance;
    instance_id_ = id;
  }
  // A Close while the instance was being made found nothing to shut down: the failed start
  // shuts it down instead of leaving a node running for a closed adapter.
  if (Error err = ctx_->Err()) co_return err;
  // Saved before Start, so a start that fails still leaves the ID for the next attempt.
  if (Error err = writeInstanceID(state_dir_, id)) co_return err;
  if (Error err = co_await (*instance)->Start(ctx_)) co_return err;
  log::Infoln("[EasyTier](%s) instance %s running", Name(), id);
  co_return Error{};
}

// Hands out a shared copy, so the instance object stays alive for a call that is using it while
// shutdown runs. The instance is stored before it has started, which is why dial and listen go
// through ensureStarted first.
Result<std::shared_ptr<pet::Instance>> EasyTier::currentInstance() {
  std::lock_guard lock(mu_);
  if (!instance_) return kEasyTierNotReady;
  return instance_;
}

Error EasyTier::shutdown() {
  // One deadline for both closes: if the instance takes 3 of the 5 seconds, the host has 2 left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::shared_ptr<pet::Instance> instance;
  std::shared_ptr<pet::Host> host;
  {
    std::lock_guard lock(mu_);
    // Swapping under the lock gives the pointers to a single caller, and the closing happens
    // outside it, so currentInstance is not held up meanwhile.
    instance.swap(instance_);
    host.swap(host_);
  }
  Error err;
  // The host made the instance, so the instance is closed while the host is still open.
  if (instance) err = instance->Close(deadline);
  if (host) {
    Error host_err = host->Close(deadline);
    if (!err) err = host_err;
  }
  return err;
}

Error EasyTier::Close() {
  // Cancelling comes before shutdown so that a start in progress is caught either way: an instance
  // stored earlier is taken out by shutdown, one stored later meets init's check of ctx_.
  cancel_();
  if (unregister_) unregister_();
  start_.Settle(kEasyTierClosed);
  return shutdown();
}

// Collects the nodes that host names are matched against, this one first and then those from the
// routes.
Task<Result<std::vector<et::Node>>> EasyTier::overlayNodes(context::ContextPtr ctx) {
  auto instance = currentInstance();
  if (!instance) co_return instance.error();
  std::vector<et::Node> nodes;
  auto self = co_await (*instance)->MyNodeInfo(ctx);
  // A failed or empty answer about this node is not fatal, as the routes may still be enough.
  if (self && *self) {
    et::Node node{(*self)->Hostname, std::nullopt};
    if (auto address = et::ParseNodeIPv4((*self)->IPv4)) node.IPv4 = *address;
    if (!node.Hostname.empty() || node.IPv4) nodes.push_back(std::move(node));
  }
  auto routes = co_await (*instance)->Routes(ctx);
  if (!routes) {
    // Without the routes, this node alone still lets its own name be resolved.
    if (!nodes.empty()) co_return nodes;
    co_return routes.error();
  }
  for (const pet::Route& route : *routes) {
    // A route without an IPv4 address offers nothing the overlay could dial.
    if (!route.IPv4) continue;
    nodes.push_back({route.Hostname, ip::address(et::IPv4FromUint32(*route.IPv4))});
  }
  co_return nodes;
}

// Tries in turn a literal address, the overlay's nodes and, for names outside the overlay zone,
// the resolver for proxy servers. A literal needs no instance; a name does, even one meant for the
// resolver, because overlayNodes fails without it.
Task<Result<ip::address_v4>> EasyTier::resolveIPv4(context::ContextPtr ctx, std::string host) {
  boost::system::error_code ec;
  const ip::address literal = ip::make_address(host, ec);
  if (!ec) {
    const ip::address plain = constant::Unmap(literal);
    if (!plain.is_v4()) co_return kOverlayIPv4Only;
    co_return plain.to_v4();
  }
  auto nodes = co_await overlayNodes(ctx);
  if (!nodes) co_return nodes.error();
  if (auto found = et::LookupOverlayHost(host, zone_, *nodes)) co_return *found;
  // An unknown name in the overlay's zone ends here, so it is not sent on to a resolver outside
  // the overlay.
  if (et::IsMagicDNS(host, zone_))
    co_return Errorf("easytier: overlay hostname %q was not found", host);
  auto addresses = co_await component::resolver::LookupIPv4WithResolver(
      host, component::resolver::ProxyServerHostResolver.load());
  if (!addresses) co_return addresses.error();
  for (const ip::address& address : *addresses) {
    const ip::address plain = constant::Unmap(address);
    if (plain.is_v4()) co_return plain.to_v4();
  }
  co_return Errorf("easytier: resolve %q: no IPv4 address", host);
}

Task<Result<constant::ConnPtr>> EasyTier::DialContext(context::ContextPtr ctx,
                                                      constant::MetadataPtr metadata) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  // The name has priority, so it is resolved anew even if the metadata already carries an address.
  std::string host = metadata->Host.empty() ? constant::IPText(metadata->DstIP) : metadata->Host;
  auto address = co_await resolveIPv4(ctx, std::move(host));
  if (!address) co_return address.error();
  // Fetched after the lookup, because a Close during the waits above may have taken the instance
  // out.
  auto instance = currentInstance();
  if (!instance) co_return instance.error();
  std::string target = JoinServerAddr(address->to_string(), metadata->DstPort);
  auto c = co_await (*instance)->Dial(ctx, "tcp4", std::move(target));
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

// Does not start the node; ListenPacketContext does that before calling it. With a name, DstIP is
// replaced; a bare address is just checked for being IPv4. With neither, the call succeeds and
// leaves the metadata as it was.
Task<Error> EasyTier::ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (!metadata->Host.empty()) {
    auto address = co_await resolveIPv4(ctx, metadata->Host);
    if (!address) co_return Errorf("can't resolve ip: %w", address.error());
    metadata->DstIP = ip::address(*address);
    co_return Error{};
  }
  if (metadata->DstIP && !constant::Unmap(*metadata->DstIP).is_v4()) co_return kOverlayIPv4Only;
  co_return Error{};
}

Task<Result<constant::PacketConnPtr>> EasyTier::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  // Has to follow the start, since resolving a name asks the instance for its nodes.
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto instance = currentInstance();
  if (!instance) co_return instance.error();
  // Port 0 asks for any free local port; the destination is given with each write, not here.
  auto pc = co_await (*instance)->ListenPacket(ctx, "udp4", ":0");
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(*pc, *this);
}

}  // namespace tarsel::adapter::outbound
