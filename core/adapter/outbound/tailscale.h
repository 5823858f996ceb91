#pragma once
// "tailscale" entries: a whole Tailscale node inside the engine. The node (a platform facility)
// starts on first use, gets the preferences the entry asks for, and then carries every TCP
// stream and UDP socket the adapter gives out on its own stack; host names are asked of the
// network's DNS through the node. The node is never restarted by the adapter: reconnecting is
// its own business, and a start that failed stays failed.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/tailscale_prefs.h"
#include "common/singleflight/singleflight.h"
#include "component/resolver/resolver.h"
#include "platform/tailscale/node.h"

namespace tarsel::adapter::outbound {

// Holds the auth key: never logged as a whole.
struct TailscaleOption : NamedEntryOption, TailscalePrefsOption {
  std::string Hostname;
  std::string AuthKey;
  std::string ControlURL;
  std::string StateDir;
  bool Ephemeral = false;
  bool UDP = false;
  static const common::structure::FieldTable& StructureFields();
};

// The initialisation signal: ends once, with the error the initialisation ended with.
class TailscaleBackendSignal;

class Tailscale final : public Base {
 public:
  Tailscale(BaseOption base, TailscaleOption option);
  ~Tailscale() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  // The node start, then the wait for the node's first real state.
  Task<Error> ensureStarted(context::ContextPtr ctx);
  // The node's local control client (its start error when the node did not start).
  Task<Result<std::shared_ptr<platform::tailscale::LocalClient>>> localClient();

  const TailscaleOption& Option() const { return option_; }
  // The settings the node was (or, with no facility in the build, would have been) made with.
  const platform::tailscale::NodeSettings& NodeSettings() const { return settings_; }

 private:
  friend Result<std::shared_ptr<Tailscale>> NewTailscale(TailscaleOption option);

  platform::tailscale::NodeSettings makeNodeSettings();
  Task<Error> start();
  Task<Result<bool>> startNode();
  Task<Error> applyPrefs(context::ContextPtr ctx);
  Task<Result<std::shared_ptr<platform::tailscale::Netstack>>> netstack(context::ContextPtr ctx);
  Task<Error> resolveUDP(constant::Metadata& metadata);

  TailscaleOption option_;  // "state-dir" resolved
  platform::tailscale::NodeSettings settings_;
  std::shared_ptr<platform::tailscale::Node> server_;  // null without a node facility
  std::shared_ptr<component::resolver::Resolver> dnsResolver_;
  context::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  // Runs the start once and keeps its result for every later caller.
  common::singleflight::Group<bool> startOnce_{true};
  std::shared_ptr<TailscaleBackendSignal> backendInit_;
  std::mutex mu_;  // guards the three below
  bool startRan_ = false;
  bool closed_ = false;
  bool serverStarted_ = false;
  std::function<void()> unregisterDNSResolver_;
};

Result<std::shared_ptr<Tailscale>> NewTailscale(TailscaleOption option);

}  // namespace tarsel::adapter::outbound
