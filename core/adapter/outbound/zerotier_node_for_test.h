#pragma once
// A scripted ZeroTier node for the outbound's tests: the test delivers configurations and
// events as a controller and the node would, and sees what the adapter asked of the node, its
// transport and its IP link. The link turns IPv4 frames into packets and hands the stack's
// packets to `peer` (the far side of the network), when one is set.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/zerotier/node.h"

namespace tarsel::adapter::outbound::zerotier_test {

namespace zt = ::platform::zerotier;

inline constexpr uint16_t kIPv4 = 0x0800;

// Blocks until `stop` is requested.
inline void UntilStopped(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

class ScriptedTransport final : public zt::WireTransport {
 public:
  std::string Start(std::stop_token, zt::Node&) override { return {}; }
  void Close() override {}
  void WaitNodeTasks() override {}
  std::vector<zt::Endpoint> DirectPaths() const override { return {}; }
};

class ScriptedNode final : public zt::Node {
 public:
  explicit ScriptedNode(zt::NodeSettings settings) : settings_(std::move(settings)) {
    address_ = settings_.identity ? settings_.identity->address : 0x43b2fb0633;
    std::vector<uint8_t> stored;
    if (!settings_.identity && !settings_.store->Get("identity.secret", stored)) {
      settings_.store->Put("identity.secret", {'s', 'e', 'c', 'r', 'e', 't'});
      settings_.store->Put("identity.public", {'p', 'u', 'b'});
    }
  }

  // As the controller: the network's configuration, handed to the adapter from this thread.
  void Deliver(const zt::NetworkConfig& config) {
    {
      std::lock_guard lock(mu_);
      info_ = {true, zt::NetworkStatus::kOk, config};
    }
    settings_.on_network_config(config);
  }
  void SetStatus(zt::NetworkStatus status) {
    std::lock_guard lock(mu_);
    info_.status = status;
  }
  void Emit(zt::Event event) { settings_.on_event(event); }
  void Receive(zt::Frame frame) { settings_.on_frame(std::move(frame)); }
  std::vector<zt::NetworkId> Joined() const {
    std::lock_guard lock(mu_);
    return joined_;
  }
  std::function<void(std::vector<uint8_t>)> peer;

  zt::NodeAddress Address() const override { return address_; }
  std::string Orbit(uint64_t, zt::NodeAddress) override { return {}; }
  std::string Join(zt::NetworkId network) override {
    std::lock_guard lock(mu_);
    joined_.push_back(network);
    return {};
  }
  // What the node reports again when asked to refresh (as a controller that still refuses).
  void OnRefresh(std::optional<zt::Event> event) {
    std::lock_guard lock(mu_);
    refreshEcho_ = std::move(event);
  }
  std::string RefreshNetwork(zt::NetworkId) override {
    std::optional<zt::Event> echo;
    {
      std::lock_guard lock(mu_);
      echo = refreshEcho_;
    }
    if (echo) Emit(*echo);
    return {};
  }
  zt::NetworkInfo QueryNetwork(zt::NetworkId) const override {
    std::lock_guard lock(mu_);
    return info_;
  }
  bool EventMatches(const zt::Event&) const override { return true; }
  std::string LoginUrl(const zt::Event& event, std::string&) const override {
    return "https://login.test/" + event.auth_info;
  }
  void RunBackground(std::stop_token stop) override { UntilStopped(stop); }
  void Close() override {}
  std::string SendFrame(zt::NetworkId, const zt::Mac&, uint16_t,
                        std::vector<uint8_t> payload) override {
    if (peer) peer(std::move(payload));
    return {};
  }

 private:
  zt::NodeSettings settings_;
  zt::NodeAddress address_;
  mutable std::mutex mu_;
  zt::NetworkInfo info_;
  std::vector<zt::NetworkId> joined_;
  std::optional<zt::Event> refreshEcho_;
};

class ScriptedLink final : public zt::IPLink {
 public:
  explicit ScriptedLink(zt::FrameSender& sender) : sender_(sender) {}

  // Runs before each configuration is applied, outside the link's lock.
  std::function<void(const zt::NetworkConfig&)> beforeApply;
  std::vector<zt::NetworkConfig> Applied() const {
    std::lock_guard lock(mu_);
    return applied_;
  }

  std::string Apply(const zt::NetworkConfig& config) override {
    if (beforeApply) beforeApply(config);
    std::lock_guard lock(mu_);
    applied_.push_back(config);
    return {};
  }
  // Runs before each frame is handled.
  std::function<void()> beforeFrame;
  std::vector<uint8_t> HandleFrame(const zt::Frame& frame, std::string& error) override {
    if (beforeFrame) beforeFrame();
    if (frame.ether_type != kIPv4) error = "not an IPv4 frame";
    return frame.ether_type == kIPv4 ? frame.payload : std::vector<uint8_t>();
  }
  std::string WritePacket(std::span<const uint8_t> packet) override {
    return sender_.SendFrame(0, {}, kIPv4, {packet.begin(), packet.end()});
  }
  // Only the managed prefixes are carried.
  std::string ValidateDestination(const boost::asio::ip::address& destination) override {
    std::lock_guard lock(mu_);
    if (!applied_.empty()) {
      for (const zt::Prefix& p : applied_.back().managed) {
        if (p.address.is_v4() && destination.is_v4() && p.bits > 0) {
          const uint32_t mask = p.bits >= 32 ? ~0u : ~(~0u >> p.bits);
          if ((p.address.to_v4().to_uint() & mask) == (destination.to_v4().to_uint() & mask))
            return {};
        }
      }
    }
    return "ZeroTier network does not carry " + destination.to_string();
  }
  void RunBackground(std::stop_token stop) override { UntilStopped(stop); }

 private:
  zt::FrameSender& sender_;
  mutable std::mutex mu_;
  std::vector<zt::NetworkConfig> applied_;
};

// Keeps the last node and link it made for the test to drive.
class ScriptedFacility final : public zt::Facility {
 public:
  std::shared_ptr<const zt::Planet> ParsePlanet(const std::vector<uint8_t>&,
                                                std::string&) override {
    return std::make_shared<zt::Planet>();
  }
  std::string ValidateIdentity(const zt::Identity&) override { return {}; }
  zt::Made<zt::WireTransport> CreateTransport(const zt::WireTransportSettings&) override {
    return {std::make_unique<ScriptedTransport>(), {}};
  }
  zt::Made<zt::Node> CreateNode(zt::NodeSettings settings) override {
    auto made = std::make_unique<ScriptedNode>(std::move(settings));
    std::lock_guard lock(mu_);
    node_ = made.get();
    ++nodes_;
    return {std::move(made), {}};
  }
  zt::Made<zt::IPLink> CreateIPLink(zt::NetworkId, zt::FrameSender& sender) override {
    auto made = std::make_unique<ScriptedLink>(sender);
    std::lock_guard lock(mu_);
    link_ = made.get();
    return {std::move(made), {}};
  }

  ScriptedNode* node() {
    std::lock_guard lock(mu_);
    return node_;
  }
  ScriptedLink* link() {
    std::lock_guard lock(mu_);
    return link_;
  }
  int nodes() {
    std::lock_guard lock(mu_);
    return nodes_;
  }

 private:
  std::mutex mu_;
  ScriptedNode* node_ = nullptr;
  ScriptedLink* link_ = nullptr;
  int nodes_ = 0;
};

}  // namespace tarsel::adapter::outbound::zerotier_test
