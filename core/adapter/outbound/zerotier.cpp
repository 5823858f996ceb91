// The ZeroTier outbound: construction's companions, the lazy start of the node, the node's
// events and identity-collision recovery, and closing.
#include "adapter/outbound/zerotier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "adapter/outbound/zerotier_runtime.h"
#include "component/iface/iface.h"
#include "log/log.h"
#include "platform/zerotier/ids.h"

namespace tarsel::adapter::outbound {

namespace fs = std::filesystem;
using context::cancel::Context;

namespace {

constexpr auto kIdentityCollisionRetry = std::chrono::seconds(30);

// Every missing directory of `path` made with mode 0700.
Error MakeDirectories(const fs::path& path) {
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return Errorf("mkdir %s: %s", partial.string(), std::strerror(errno));
  }
  return {};
}

std::string RoleText(zt::PeerRole role) {
  switch (role) {
    case zt::PeerRole::kMoon:
      return "moon";
    case zt::PeerRole::kPlanet:
      return "planet";
    case zt::PeerRole::kLeaf:
      break;
  }
  return "leaf";
}

bool IsRoot(zt::PeerRole role) {
  return role == zt::PeerRole::kMoon || role == zt::PeerRole::kPlanet;
}

// 30s, 1m5s.
std::string DurationText(std::chrono::seconds d) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d);
  const auto seconds = d - minutes;
  if (minutes.count() == 0) return std::to_string(seconds.count()) + "s";
  return std::to_string(minutes.count()) + "m" + std::to_string(seconds.count()) + "s";
}

}  // namespace

// --- the node's state objects ---

class ZeroTier::StateFS final : public zt::StateFileSystem {
 public:
  StateFS(std::string directory, std::string outbound)
      : directory_(std::move(directory)), outbound_(std::move(outbound)) {}

  zt::StateObject Open(const std::string& key) override {
    zt::StateObject object;
    const fs::path path = PathOf(key);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      object.directory = true;
      for (const auto& entry : fs::directory_iterator(path, ec))
        object.entries.push_back(entry.path().filename().string());
      if (ec) object.error = ec.message();
      return object;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      object.error = std::string("open ") + path.string() + ": " + std::strerror(errno);
      return object;
    }
    uint8_t block[4096];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) object.error = std::string("read ") + path.string() + ": " + std::strerror(errno);
      if (n <= 0) break;
      object.bytes.insert(object.bytes.end(), block, block + n);
    }
    ::close(fd);
    return object;
  }

  std::string WriteFile(const std::string& key, const std::vector<uint8_t>& data,
                        unsigned mode) override {
    std::string failure = Write(PathOf(key), data, mode);
    if (!failure.empty())
      log::Warnln("[ZeroTier](%s) unable to write state object %s: %v", outbound_, key, failure);
    return failure;
  }

  std::string Remove(const std::string& key) override {
    std::error_code ec;
    fs::remove(PathOf(key), ec);
    return ec ? "remove " + PathOf(key).string() + ": " + ec.message() : "";
  }

 private:
  fs::path PathOf(std::string key) const {
    for (char& c : key)
      if (c == '/') c = fs::path::preferred_separator;
    return fs::path(directory_) / key;
  }

  static std::string Write(const fs::path& path, const std::vector<uint8_t>& data, unsigned mode) {
    if (Error err = MakeDirectories(path.parent_path())) return err.text();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return std::string("open ") + path.string() + ": " + std::strerror(errno);
    std::string failure;
    // An object written before with wider rights keeps them otherwise.
    if (::fchmod(fd, mode) != 0)
      failure = std::string("chmod ") + path.string() + ": " + std::strerror(errno);
    for (size_t done = 0; failure.empty() && done < data.size();) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        failure = std::string("write ") + path.string() + ": " + std::strerror(errno);
      else
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && failure.empty())
      failure = std::string("close ") + path.string() + ": " + std::strerror(errno);
    return failure;
  }

  std::string directory_;
  std::string outbound_;
};

// --- construction and closing ---

ZeroTier::ZeroTier(BaseOption base, ZeroTierOption option)
    : Base(std::move(base)), option_(std::move(option)) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  auto [state, fire] = Context::WithCancel(Context::Background());
  stateCh_ = state;
  fireStateCh_ = fire;
  stateFS_ = std::make_unique<StateFS>(option_.StateDir, Name());
  stateStore_ = std::make_unique<zt::StateStore>(*stateFS_);
  dialer_ = option_.Basic.NewDialer(DialOptions());
}

ZeroTier::~ZeroTier() {
  Close();
}

Error ZeroTier::Close() {
  cancel_();
  {
    std::lock_guard lock(queueMu_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  std::shared_ptr<Runtime> running;
  {
    std::shared_lock state(stateMu_);
    running = runtime_;
  }
  // Ends the transport's blocking operations before waiting for the batches that use it.
  if (running) running->wire->Close();
  running.reset();
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<ZeroTierStack> stack;
  {
    std::unique_lock op(operationMu_);
    if (closed_) return {};
    closed_ = true;
    std::unique_lock state(stateMu_);
    runtime = std::move(runtime_);
    stack = std::move(tunDevice_);
    resolver_.reset();
    resetNetworkStateLocked(Error::New("ZeroTier outbound closed"));
  }
  for (std::thread& worker : backgroundWorkers_)
    worker.join();
  std::vector<std::thread> helpers;
  {
    std::lock_guard lock(helpersMu_);
    helpers.swap(helpers_);
  }
  for (std::thread& helper : helpers)
    helper.join();
  if (runtime) return runtime->close(std::move(stack));
  if (stack) return stack->Close();
  return {};
}

// --- start ---

Result<zt::WireTransportSettings> ZeroTier::wireTransportConfig() const {
  zt::WireTransportSettings s;
  if (dialer_) s.dialer = std::make_shared<ZeroTierPhysicalDialer>(dialer_);
  s.interfaces = [](std::string& error) {
    std::vector<zt::InterfaceInfo> out;
    auto table = component::iface::Interfaces();
    if (!table) {
      error = table.error().text();
      return out;
    }
    for (const auto& [name, iface] : *table) {
      zt::InterfaceInfo info{iface->Name, iface->Flags, {}};
      for (const auto& prefix : iface->Addresses)
        info.addresses.push_back({prefix.addr, prefix.bits});
      out.push_back(std::move(info));
    }
    return out;
  };
  s.interface_name = option_.Basic.Interface;
  s.shared_udp = option_.Basic.DialerProxy.empty();
  s.require_shared_udp = false;
  s.primary_port = option_.PrimaryPort;
  s.secondary_port = option_.SecondaryPort;
  const auto mode = zt::ParseTcpFallbackMode(option_.TCPFallbackMode);
  if (!mode)
    return Errorf("invalid ZeroTier TCP fallback mode %q; expected auto, force, or disable",
                  option_.TCPFallbackMode);
  s.tcp_fallback = *mode;
  s.tcp_fallback_relay = option_.TCPFallbackRelay;
  s.log = [name = Name()](bool info, const std::string& message) {
    if (info)
      log::Infoln("[ZeroTier](%s) %s", name, message);
    else
      log::Debugln("[ZeroTier](%s) %s", name, message);
  };
  return s;
}

Error ZeroTier::start(common::net::conn::Executor executor) {
  std::unique_lock op(operationMu_);
  if (!executor_) executor_ = executor;
  return startLocked();
}

Error ZeroTier::startLocked() {
  if (closed_ || ctx_->Err()) return Error::New("ZeroTier outbound closed");
  if (identityCollisionRetryAt_ != std::chrono::steady_clock::time_point{}) {
    const auto now = std::chrono::steady_clock::now();
    if (now < identityCollisionRetryAt_) {
      const auto left =
          std::max(std::chrono::seconds(1),
                   std::chrono::round<std::chrono::seconds>(identityCollisionRetryAt_ - now));
      return Errorf("configured ZeroTier identity %s can retry in %s: %w",
                    zt::NodeAddressText(configuredIdentity_ ? configuredIdentity_->address : 0),
                    DurationText(left), Error::New("ZeroTier identity collision"));
    }
    identityCollisionRetryAt_ = {};
  }
  {
    std::shared_lock state(stateMu_);
    if (runtime_) return {};
  }
  const std::shared_ptr<zt::Facility> facility = zt::InstalledFacility();
  if (!facility) return Error::New("zerotier outbound: no ZeroTier node facility in this build");
  if (Error err = MakeDirectories(option_.StateDir)) return err;
  if (!planet_ && !planetBytes_.empty()) {
    std::string err;
    planet_ = facility->ParsePlanet(planetBytes_, err);
    if (!err.empty()) return Errorf("parse ZeroTier planet: %w", Error::New(err));
  }
  auto settings = wireTransportConfig();
  if (!settings) return settings.error();
  zt::Made<zt::WireTransport> wire = facility->CreateTransport(*settings);
  if (!wire.value) return Error::New(wire.error);

  auto runtime = std::make_shared<Runtime>();
  std::weak_ptr<Runtime> weak = runtime;
  zt::NodeSettings ns;
  ns.identity = configuredIdentity_;
  ns.store = stateStore_.get();
  ns.wire = wire.value.get();
  ns.planet = planet_;
  ns.on_event = [this, weak](const zt::Event& event) { handleNodeEvent(weak.lock(), event); };
  ns.on_network_config = [this, weak](const zt::NetworkConfig& config) {
    enqueueNetworkConfig(weak.lock(), config);
  };
  ns.on_frame = [this, weak](zt::Frame frame) { onFrame(weak.lock(), std::move(frame)); };
  ns.direct_paths = [transport = wire.value.get()] { return transport->DirectPaths(); };
  ns.physical_mtu = option_.PhysicalMTU;
  ns.low_bandwidth = option_.LowBandwidth;
  ns.encrypted_hello = option_.EncryptedHello;
  ns.remote_trace_target = remoteTraceTarget_;
  ns.remote_trace_level = option_.RemoteTraceLevel;
  zt::Made<zt::Node> node = facility->CreateNode(std::move(ns));
  if (!node.value) {
    wire.value->Close();
    return Error::New(node.error);
  }
  zt::Made<zt::IPLink> link = networkID_ == 0
                                  ? zt::Made<zt::IPLink>{nullptr, "invalid ZeroTier network ID"}
                                  : facility->CreateIPLink(networkID_, *node.value);
  if (!link.value) {
    wire.value->Close();
    node.value->Close();
    return Error::New(link.error);
  }
  {
    // The node's callbacks read these under the same lock.
    std::unique_lock state(stateMu_);
    runtime->nodeAddress = node.value->Address();
    runtime->node = std::move(node.value);
    runtime->ipLink = std::move(link.value);
    runtime->wire = std::move(wire.value);
    runtime_ = runtime;
    resetNetworkStateLocked({});
  }
  auto undo = [&](Error err) {
    {
      std::unique_lock state(stateMu_);
      if (runtime_ == runtime) runtime_.reset();
    }
    runtime->close(nullptr);
    return err;
  };
  if (std::string err = runtime->wire->Start(runtime->stop.get_token(), *runtime->node);
      !err.empty())
    return undo(Error::New(err));
  for (const Orbit& orbit : orbits_) {
    if (std::string err = runtime->node->Orbit(orbit.world, orbit.seed); !err.empty())
      return undo(Errorf("orbit ZeroTier world %016x: %w", orbit.world, Error::New(err)));
  }
  if (std::string err = runtime->node->Join(networkID_); !err.empty()) return undo(Error::New(err));
  if (!backgroundStarted_) {
    backgroundStarted_ = true;
    startBackgroundWorkers();
  }
  runtime->startBackgroundTasks();
  return {};
}

void ZeroTier::startBackgroundWorkers() {
  backgroundWorkers_.emplace_back([this] { runNetworkConfig(); });
  backgroundWorkers_.emplace_back([this] { runInboundFrames(); });
}

// --- node events ---

bool ZeroTier::acceptNodeEvent(const std::shared_ptr<Runtime>& runtime, const zt::Event& event) {
  if (event.kind == static_cast<int>(zt::EventKind::kNodeDown)) return true;
  if (ctx_->Err() || !runtime) return false;
  zt::Node* node = nullptr;
  {
    std::shared_lock state(stateMu_);
    node = runtime->node.get();
    if (node && runtime_ != runtime) return false;
  }
  return node == nullptr || node->EventMatches(event);
}

bool ZeroTier::clearLoggedNetworkFailure(const std::shared_ptr<Runtime>& runtime) {
  std::unique_lock state(stateMu_);
  if (runtime_ != runtime) return false;
  loggedNetworkFailure_.clear();
  return true;
}

void ZeroTier::handleNodeEvent(const std::shared_ptr<Runtime>& runtime, const zt::Event& event) {
  if (!acceptNodeEvent(runtime, event)) return;
  using K = zt::EventKind;
  const std::string node = zt::NodeAddressText(event.node);
  const std::string peer = zt::NodeAddressText(event.peer);
  const bool adhoc = zt::IsAdHocNetwork(event.network);
  switch (static_cast<K>(event.kind)) {
    case K::kNodeUp:
      if (zt::IsAdHocNetwork(networkID_))
        log::Infoln("[ZeroTier](%s) node %s initialized", Name(), node);
      else
        log::Infoln("[ZeroTier](%s) node %s initialized; authorize this ID on network %016x",
                    Name(), node, networkID_);
      return;
    case K::kNodeOnline:
      log::Infoln("[ZeroTier](%s) node %s is online via %s", Name(), node, event.endpoint.String());
      return;
    case K::kNodeOffline:
      log::Warnln("[ZeroTier](%s) node %s is offline", Name(), node);
      return;
    case K::kNodeDown:
      log::Debugln("[ZeroTier](%s) node %s shut down", Name(), node);
      return;
    case K::kNodeIdentityCollision: {
      std::lock_guard lock(helpersMu_);
      helpers_.emplace_back(
          [this, runtime, address = event.node] { recoverIdentityCollision(runtime, address); });
      return;
    }
    case K::kNetworkConfigPending:
      log::Debugln("[ZeroTier](%s) requesting configuration for network %016x", Name(),
                   event.network);
      return;
    case K::kNetworkConfigReady:
      if (!clearLoggedNetworkFailure(runtime)) return;
      if (adhoc)
        log::Infoln("[ZeroTier](%s) network %016x ad-hoc configuration created", Name(),
                    event.network);
      else
        log::Infoln("[ZeroTier](%s) network %016x controller configuration accepted", Name(),
                    event.network);
      return;
    case K::kNetworkConfigChanged:
      if (!clearLoggedNetworkFailure(runtime)) return;
      if (adhoc)
        log::Debugln("[ZeroTier](%s) network %016x ad-hoc configuration refresh accepted", Name(),
                     event.network);
      else
        log::Debugln("[ZeroTier](%s) network %016x controller configuration update accepted",
                     Name(), event.network);
      return;
    case K::kNetworkAccessDenied:
      if (invalidateNetwork(runtime, Error::New("ZeroTier network access denied"), ""))
        log::Warnln("[ZeroTier](%s) network %016x access denied", Name(), event.network);
      return;
    case K::kNetworkNotFound: {
      Error err = Error::New(adhoc ? "unsupported ZeroTier ad-hoc network ID"
                                   : "ZeroTier network not found or controller unsupported");
      if (invalidateNetwork(runtime, err, ""))
        log::Warnln("[ZeroTier](%s) network %016x: %v", Name(), event.network, err);
      return;
    }
    case K::kNetworkAuthRequired: {
      std::string failure = "no ZeroTier node";
      std::string url;
      zt::Node* current = nullptr;
      {
        std::shared_lock state(stateMu_);
        current = runtime->node.get();
      }
      if (current) {
        failure.clear();
        url = current->LoginUrl(event, failure);
      }
      if (failure.empty()) {
        if (invalidateNetwork(runtime, {}, url))
          log::Infoln("[ZeroTier](%s) network %016x authentication required; complete login at %s",
                      Name(), event.network, url);
        return;
      }
      Error err = Errorf("ZeroTier network authentication required: %w", Error::New(failure));
      if (invalidateNetwork(runtime, err, ""))
        log::Warnln("[ZeroTier](%s) network %016x: %v", Name(), event.network, err);
      return;
    }
    case K::kNetworkLeft:
      if (invalidateNetwork(runtime, Error::New("ZeroTier network was left"), ""))
        log::Warnln("[ZeroTier](%s) network %016x was left", Name(), event.network);
      return;
    case K::kPeerIdentityLearned:
      if (IsRoot(event.role))
        log::Debugln("[ZeroTier](%s) loaded %s root identity %s", Name(), RoleText(event.role),
                     peer);
      else
        log::Debugln("[ZeroTier](%s) loaded peer identity %s", Name(), peer);
      return;
    case K::kPeerPathLearned:
      if (IsRoot(event.role))
        log::Debugln("[ZeroTier](%s) %s root %s authenticated path %s", Name(),
                     RoleText(event.role), peer, event.endpoint.String());
      else
        log::Debugln("[ZeroTier](%s) peer %s authenticated path %s", Name(), peer,
                     event.endpoint.String());
      return;
    case K::kPeerRouteChanged:
      if (event.route == static_cast<int>(zt::PeerRoute::kDirect) && !event.endpoint.empty)
        log::Debugln("[ZeroTier](%s) peer %s selected direct route via %s", Name(), peer,
                     event.endpoint.String());
      else if (event.route == static_cast<int>(zt::PeerRoute::kDirect))
        log::Debugln("[ZeroTier](%s) peer %s selected %d direct paths", Name(), peer,
                     event.path_count);
      else if (event.route == static_cast<int>(zt::PeerRoute::kUpstreamRelay))
        log::Debugln("[ZeroTier](%s) peer %s selected upstream relay route", Name(), peer);
      else
        log::Debugln("[ZeroTier](%s) peer %s selected unknown route %d", Name(), peer, event.route);
      return;
    case K::kLocalSurfaceChanged:
      log::Debugln(
          "[ZeroTier](%s) external surface changed %s -> %s after report from %s root %s; "
          "revalidating %d paths",
          Name(), event.previous_endpoint.String(), event.endpoint.String(),
          RoleText(event.reporter_role), zt::NodeAddressText(event.reporter), event.path_count);
      return;
  }
  log::Debugln("[ZeroTier](%s) ignored unknown node event %d", Name(), event.kind);
}

void ZeroTier::recoverIdentityCollision(std::shared_ptr<Runtime> runtime,
                                        zt::NodeAddress collided) {
  std::unique_lock op(operationMu_);
  if (closed_ || ctx_->Err()) return;
  std::shared_ptr<ZeroTierStack> stack;
  Error failure;
  const bool configured = configuredIdentity_ && configuredIdentity_->address != 0;
  {
    std::unique_lock state(stateMu_);
    if (runtime_ != runtime || runtime->nodeAddress != collided) return;
    stack = std::move(tunDevice_);
    resolver_.reset();
    runtime_.reset();
    if (configured) {
      failure = Errorf("configured ZeroTier identity %s: %w", zt::NodeAddressText(collided),
                       Error::New("ZeroTier identity collision"));
      identityCollisionRetryAt_ = std::chrono::steady_clock::now() + kIdentityCollisionRetry;
    }
    resetNetworkStateLocked(failure);
  }
  runtime->close(std::move(stack));
  if (configured) {
    log::Warnln("[ZeroTier](%s) %v; the next use can retry in %s", Name(), failure,
                DurationText(kIdentityCollisionRetry));
    return;
  }
  if (std::string err = zt::RotateIdentity(*stateStore_); !err.empty())
    log::Warnln("[ZeroTier](%s) unable to rotate collided identity: %v", Name(), err);
  log::Warnln("[ZeroTier](%s) node %s has an identity collision; generating a new identity", Name(),
              zt::NodeAddressText(collided));
  Error err = startLocked();
  if (err && err.text() != "ZeroTier outbound closed") {
    log::Errorln("[ZeroTier](%s) restart after identity collision: %v", Name(), err);
    invalidateNetwork(nullptr, err, "");
  }
}

}  // namespace tarsel::adapter::outbound
