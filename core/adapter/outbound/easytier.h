#pragma once
// "easytier" entries: the engine as a node of an EasyTier overlay network. The node is an
// embedded EasyTier network client (platform/easytier) that the first dial, packet listen or
// overlay DNS question starts, once for the adapter's life; TCP streams and UDP sockets then go
// to overlay IPv4 addresses through it. Destinations may be overlay host names, resolved from
// the node's own entry and route table, and a DNS client registered under the adapter's name
// answers A and PTR questions for the overlay zone from the same tables.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/easytier_start.h"
#include "adapter/outbound/option_fields.h"
#include "component/easytier/config.h"
#include "component/easytier/names.h"
#include "platform/easytier/node.h"

namespace tarsel::adapter::outbound {

// The node's settings are the configuration record itself; "instance-name" left empty takes
// the entry's name when the record is rendered. Holds the network secret and the secure-mode
// private key: never logged.
struct EasyTierOption : NamedEntryOption, component::easytier::Config {
  std::string StateDir;
  bool UDP = false;
  static const common::structure::FieldTable& StructureFields();
};

class EasyTier final : public Base {
 public:
  EasyTier(BaseOption base, EasyTierOption option, std::string config_toml, std::string state_dir);
  ~EasyTier() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  // Starts the node on first use; the caller stops waiting when `ctx` ends.
  Task<Error> ensureStarted(context::ContextPtr ctx);
  // The running node's own entry first (when it has a name or an address), then its routes.
  Task<Result<std::vector<component::easytier::Node>>> overlayNodes(context::ContextPtr ctx);
  const std::string& zone() const { return zone_; }
  const std::string& configTOML() const { return config_toml_; }
  const std::string& stateDir() const { return state_dir_; }
  void setUnregister(std::function<void()> unregister) { unregister_ = std::move(unregister); }

 private:
  Task<Error> init();
  Error shutdown();
  Result<std::shared_ptr<platform::easytier::Instance>> currentInstance();
  Task<Result<boost::asio::ip::address_v4>> resolveIPv4(context::ContextPtr ctx, std::string host);

  EasyTierOption option_;
  std::string config_toml_;
  std::string state_dir_;
  std::string zone_;
  context::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  BackgroundStart start_;
  std::mutex mu_;  // guards host_, instance_ and instance_id_
  std::shared_ptr<platform::easytier::Host> host_;
  std::shared_ptr<platform::easytier::Instance> instance_;
  std::string instance_id_;
  std::function<void()> unregister_;
};

// Checks the entry and renders the node's configuration; starts nothing and writes nothing.
Result<std::shared_ptr<EasyTier>> NewEasyTier(EasyTierOption option);

}  // namespace tarsel::adapter::outbound
