// The "zerotier" entry: its keys, the checks construction makes, and what it derives (the state
// directory, the stack's MTU, the wire transport's settings).
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "adapter/outbound/zerotier.h"
#include "constant/metadata.h"
#include "constant/path.h"
#include "platform/zerotier/ids.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& ZeroTierOrbitOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("World", &ZeroTierOrbitOption::World, R"(proxy:"world")"),
      Field("Seed", &ZeroTierOrbitOption::Seed, R"(proxy:"seed")"),
  };
  return t;
}

const common::structure::FieldTable& ZeroTierOption::StructureFields() {
  using O = ZeroTierOption;
  static const common::structure::FieldTable t = JoinFields({
      NamedEntryFields<O>(),
      {
          Field("Network", &O::Network, R"(proxy:"network")"),
          Field("StateDir", &O::StateDir, R"(proxy:"state-dir,omitempty")"),
          Field("IdentitySecret", &O::IdentitySecret, R"(proxy:"identity-secret,omitempty")"),
          Field("Planet", &O::Planet, R"(proxy:"planet,omitempty")"),
          Field("MTU", &O::MTU, R"(proxy:"mtu,omitempty")"),
          Field("IPStack", &O::IPStack, R"(proxy:"ip-stack,omitempty")"),
          Field("PhysicalMTU", &O::PhysicalMTU, R"(proxy:"physical-mtu,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("RemoteDnsResolve", &O::RemoteDnsResolve,
                R"(proxy:"remote-dns-resolve,omitempty")"),
          Field("Dns", &O::Dns, R"(proxy:"dns,omitempty")"),
          Field("LowBandwidth", &O::LowBandwidth, R"(proxy:"low-bandwidth,omitempty")"),
          Field("EncryptedHello", &O::EncryptedHello, R"(proxy:"encrypted-hello,omitempty")"),
          Field("PrimaryPort", &O::PrimaryPort, R"(proxy:"primary-port,omitempty")"),
          Field("SecondaryPort", &O::SecondaryPort, R"(proxy:"secondary-port,omitempty")"),
          Field("TCPFallbackMode", &O::TCPFallbackMode, R"(proxy:"tcp-fallback-mode,omitempty")"),
          Field("TCPFallbackRelay", &O::TCPFallbackRelay,
                R"(proxy:"tcp-fallback-relay,omitempty")"),
          Field("Orbit", &O::Orbit, R"(proxy:"orbit,omitempty")"),
          Field("RemoteTraceTarget", &O::RemoteTraceTarget,
                R"(proxy:"remote-trace-target,omitempty")"),
          Field("RemoteTraceLevel", &O::RemoteTraceLevel,
                R"(proxy:"remote-trace-level,omitempty")"),
      },
  });
  return t;
}

std::string ZeroTierDefaultStateDir(const std::string& name, const std::string& network) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kHex[digest[i] >> 4];
    suffix += kHex[digest[i] & 0xf];
  }
  return (std::filesystem::path("zerotier") / (network + "-" + suffix)).string();
}

int ZeroTierEffectiveMTU(int controller_mtu, int option_mtu) {
  const int m = controller_mtu == 0 ? 2800 : std::clamp(controller_mtu, 1280, 10000);
  return option_mtu != 0 && option_mtu < m ? option_mtu : m;
}

Error ValidateZeroTierTransport(const zt::WireTransportSettings& settings) {
  if (!settings.dialer) return Error::New("nil ZeroTier physical transport dialer");
  if (settings.primary_port < 0 || settings.primary_port > 65535)
    return Error::New("ZeroTier primary port must be between 0 and 65535");
  if (settings.secondary_port < -1 || settings.secondary_port > 65535)
    return Error::New("ZeroTier secondary port must be between -1 and 65535");
  if (settings.primary_port != 0 && settings.secondary_port != -1 &&
      settings.primary_port == settings.secondary_port)
    return Error::New("ZeroTier primary and secondary ports must differ");
  std::string host, port;
  if (Error err = constant::SplitHostPort(settings.tcp_fallback_relay, host, port))
    return Errorf("invalid ZeroTier TCP fallback relay: %w", err);
  const bool decimal =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (host.empty() || !decimal || std::stoi(port) < 1 || std::stoi(port) > 65535)
    return Errorf("invalid ZeroTier TCP fallback relay: %w",
                  Error::New("relay host and port must be non-zero"));
  return {};
}

namespace {

// A configured path: resolved below the home directory and inside the allowed ones.
Result<std::string> SafePath(const std::string& path) {
  const constant::Path& paths = constant::GetPath();
  std::string resolved = paths.Resolve(path);
  if (!paths.IsSafePath(resolved)) return paths.ErrNotSafePath(resolved);
  return resolved;
}

Error ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open %s: %s", path, std::strerror(errno));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return Errorf("read %s: %s", path, std::strerror(errno));
  return {};
}

}  // namespace

Result<std::shared_ptr<ZeroTier>> NewZeroTier(ZeroTierOption option) {
  zt::NetworkId network = 0;
  if (std::string err = zt::ParseNetworkId(option.Network, network); !err.empty())
    return Error::New(err);
  const std::shared_ptr<zt::Facility> facility = zt::InstalledFacility();

  std::optional<zt::Identity> identity;
  if (!option.IdentitySecret.empty()) {
    zt::Identity parsed;
    if (std::string err = zt::ParseIdentity(option.IdentitySecret, parsed); !err.empty())
      return Errorf("parse ZeroTier identity-secret: %w", Error::New(err));
    if (!parsed.HasPrivateKey())
      return Errorf("ZeroTier identity-secret must contain private keys: %w",
                    Error::New("ZeroTier identity has no private key"));
    // Whether the keys belong to the address is the node's to say.
    if (facility) {
      if (std::string err = facility->ValidateIdentity(parsed); !err.empty())
        return Errorf("validate ZeroTier identity-secret: %w", Error::New(err));
    }
    identity = std::move(parsed);
  }
  if (option.MTU != 0 && (option.MTU < 1280 || option.MTU > 10000))
    return Errorf("ZeroTier MTU must be between %d and %d", 1280, 10000);
  if (option.PhysicalMTU != 0 && (option.PhysicalMTU < 510 || option.PhysicalMTU > 10324))
    return Errorf("ZeroTier physical MTU must be between %d and %d", 510, 10324);

  std::vector<uint8_t> planet_bytes;
  std::shared_ptr<const zt::Planet> planet;
  if (!option.Planet.empty()) {
    auto path = SafePath(option.Planet);
    if (!path) return path.error();
    if (Error err = ReadWholeFile(*path, planet_bytes))
      return Errorf("read ZeroTier planet: %w", err);
    if (facility) {
      std::string err;
      planet = facility->ParsePlanet(planet_bytes, err);
      if (!err.empty()) return Errorf("parse ZeroTier planet: %w", Error::New(err));
    }
  }

  std::vector<uint64_t> worlds;
  for (const ZeroTierOrbitOption& orbit : option.Orbit) {
    uint64_t world = 0;
    zt::NodeAddress seed = 0;
    if (std::string err = zt::ParseOrbit(orbit.World, orbit.Seed, world, seed); !err.empty())
      return Error::New(err);
    if (std::find(worlds.begin(), worlds.end(), world) != worlds.end())
      return Errorf("duplicate ZeroTier orbit world %016x", world);
    worlds.push_back(world);
  }

  const auto mode = zt::ParseTcpFallbackMode(option.TCPFallbackMode);
  if (!mode)
    return Errorf("invalid ZeroTier TCP fallback mode %q; expected auto, force, or disable",
                  option.TCPFallbackMode);
  option.TCPFallbackMode = std::string(zt::TcpFallbackModeText(*mode));
  option.IPStack.normalize();
  if (Error err = option.IPStack.validate()) return err;
  if (option.TCPFallbackRelay.empty()) option.TCPFallbackRelay = kZeroTierDefaultTCPRelay;

  zt::NodeAddress trace_target = 0;
  if (!option.RemoteTraceTarget.empty() &&
      !zt::ParseNodeAddress(option.RemoteTraceTarget, trace_target).empty())
    return Error::New("ZeroTier remote trace target must be a 10-digit node ID");
  if (option.RemoteTraceLevel > 30)
    return Errorf("ZeroTier remote trace level must be between %d and %d", 0, 30);

  std::vector<dns::NameServer> servers;
  if (option.RemoteDnsResolve && !option.Dns.empty()) {
    if (!dns::ParseNameServer) return Error::New("no name server parser installed");
    auto parsed = dns::ParseNameServer(option.Dns);
    if (!parsed) return parsed.error();
    servers = std::move(*parsed);
  }

  if (option.StateDir.empty())
    option.StateDir = ZeroTierDefaultStateDir(option.Name, option.Network);
  auto state_dir = SafePath(option.StateDir);
  if (!state_dir) return state_dir.error();
  option.StateDir = *state_dir;

  BaseOption base = NewBaseOption(option.Name, option.Network, constant::AdapterType::ZeroTier,
                                  option.UDP, option.Basic);
  base.TFO = false;
  base.MPTCP = false;
  auto adapter = std::make_shared<ZeroTier>(std::move(base), std::move(option));
  adapter->networkID_ = network;
  adapter->configuredIdentity_ = std::move(identity);
  adapter->planet_ = std::move(planet);
  adapter->planetBytes_ = std::move(planet_bytes);
  for (const ZeroTierOrbitOption& orbit : adapter->option_.Orbit) {
    ZeroTier::Orbit parsed;
    zt::ParseOrbit(orbit.World, orbit.Seed, parsed.world, parsed.seed);
    adapter->orbits_.push_back(parsed);
  }
  adapter->remoteTraceTarget_ = trace_target;
  adapter->dns_ = std::move(servers);
  auto settings = adapter->wireTransportConfig();
  Error invalid = settings ? ValidateZeroTierTransport(*settings) : settings.error();
  if (invalid) {
    adapter->cancel_();
    return invalid;
  }
  return adapter;
}

}  // namespace tarsel::adapter::outbound
