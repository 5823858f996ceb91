#pragma once
// A scripted stand-in for an EasyTier network client: the overlay is a table of nodes, and a
// dial to an overlay address reaches the same port on 127.0.0.1 through the socket service the
// adapter hands the host, as a real node's underlay traffic would. Every call is recorded.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/easytier/facility.h"

namespace tarsel::adapter::outbound {

struct EasyTierStandInOverlay {
  std::mutex mu;
  // What the scripted node reports and does.
  std::optional<platform::easytier::NodeInfo> self;
  std::vector<platform::easytier::Route> routes;
  Error routes_error;
  Error create_error;
  std::chrono::milliseconds start_delay{0};
  std::string picked_id = "picked-id";
  // What the adapter asked for.
  std::atomic<int> hosts_made{0};
  std::atomic<int> instances_made{0};
  std::atomic<int> starts{0};
  std::atomic<int> instance_closes{0};
  std::atomic<int> host_closes{0};
  std::string config_toml;
  std::string instance_name;
  std::string given_id;
  std::vector<std::string> dialed;  // "network address"
};

class EasyTierStandInInstance final : public platform::easytier::Instance {
 public:
  EasyTierStandInInstance(std::shared_ptr<EasyTierStandInOverlay> overlay,
                          component::easytier::Services services, std::string id)
      : overlay_(std::move(overlay)), services_(std::move(services)), id_(std::move(id)) {}

  std::string ID() const override { return id_; }

  common::net::conn::Task<Error> Start(context::ContextPtr) override {
    ++overlay_->starts;
    if (overlay_->start_delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      overlay_->start_delay);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    co_return Error{};
  }

  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Dial(context::ContextPtr ctx,
                                                                   std::string network,
                                                                   std::string address) override {
    {
      std::lock_guard lock(overlay_->mu);
      overlay_->dialed.push_back(network + " " + address);
    }
    component::easytier::TCPConnectRequest request;
    request.Remote = component::easytier::SocketAddress{
        boost::asio::ip::make_address("127.0.0.1"),
        static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)))};
    co_return co_await services_.Sockets->ConnectTCP(std::move(ctx), std::move(request));
  }

  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr ctx, std::string network, std::string local) override {
    {
      std::lock_guard lock(overlay_->mu);
      overlay_->dialed.push_back(network + " " + local);
    }
    component::easytier::UDPBindRequest request;
    co_return co_await services_.Sockets->BindUDP(std::move(ctx), std::move(request));
  }

  common::net::conn::Task<Result<std::optional<platform::easytier::NodeInfo>>> MyNodeInfo(
      context::ContextPtr) override {
    std::lock_guard lock(overlay_->mu);
    co_return overlay_->self;
  }

  common::net::conn::Task<Result<std::vector<platform::easytier::Route>>> Routes(
      context::ContextPtr) override {
    std::lock_guard lock(overlay_->mu);
    if (overlay_->routes_error) co_return overlay_->routes_error;
    co_return overlay_->routes;
  }

  Error Close(std::chrono::steady_clock::time_point) override {
    ++overlay_->instance_closes;
    return {};
  }

 private:
  std::shared_ptr<EasyTierStandInOverlay> overlay_;
  component::easytier::Services services_;
  std::string id_;
};

class EasyTierStandInHost final : public platform::easytier::Host {
 public:
  EasyTierStandInHost(std::shared_ptr<EasyTierStandInOverlay> overlay,
                      component::easytier::Services services)
      : overlay_(std::move(overlay)), services_(std::move(services)) {}

  common::net::conn::Task<Result<std::shared_ptr<platform::easytier::Instance>>> CreateInstance(
      context::ContextPtr, std::string config_toml, std::string name, std::string id) override {
    ++overlay_->instances_made;
    {
      std::lock_guard lock(overlay_->mu);
      overlay_->config_toml = config_toml;
      overlay_->instance_name = name;
      overlay_->given_id = id;
    }
    if (overlay_->create_error) co_return overlay_->create_error;
    co_return std::make_shared<EasyTierStandInInstance>(overlay_, services_,
                                                        id.empty() ? overlay_->picked_id : id);
  }

  Error Close(std::chrono::steady_clock::time_point) override {
    ++overlay_->host_closes;
    return {};
  }

 private:
  std::shared_ptr<EasyTierStandInOverlay> overlay_;
  component::easytier::Services services_;
};

// Installs a stand-in client for the life of the object; the build's own (none) afterwards.
class EasyTierStandInFacility {
 public:
  EasyTierStandInFacility() : overlay(std::make_shared<EasyTierStandInOverlay>()) {
    platform::easytier::InstallHostFactory(
        [overlay = overlay](context::ContextPtr, component::easytier::Services services) {
          return MakeHost(overlay, std::move(services));
        });
  }
  ~EasyTierStandInFacility() { platform::easytier::InstallHostFactory(nullptr); }
  EasyTierStandInFacility(const EasyTierStandInFacility&) = delete;
  EasyTierStandInFacility& operator=(const EasyTierStandInFacility&) = delete;

  std::shared_ptr<EasyTierStandInOverlay> overlay;

 private:
  static common::net::conn::Task<Result<std::shared_ptr<platform::easytier::Host>>> MakeHost(
      std::shared_ptr<EasyTierStandInOverlay> overlay, component::easytier::Services services) {
    ++overlay->hosts_made;
    co_return std::make_shared<EasyTierStandInHost>(overlay, std::move(services));
  }
};

}  // namespace tarsel::adapter::outbound
