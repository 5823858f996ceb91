#include "listener/security/tlsmirror_site.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "context/cancel/context.h"
#include "listener/inner/inner.h"
#include "log/log.h"
#include "transport/tlsmirror/keys.h"
#include "transport/tlsmirror/server.h"

namespace tarsel::listener::security {

namespace conn = common::net::conn;
namespace tlsmirror = transport::tlsmirror;

namespace {

// Gives a relay slot back when the last holder goes.
class RelaySlot {
 public:
  explicit RelaySlot(std::shared_ptr<std::atomic<int>> relays) : relays_(std::move(relays)) {}
  RelaySlot(const RelaySlot&) = delete;
  RelaySlot& operator=(const RelaySlot&) = delete;
  ~RelaySlot() { relays_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<int>> relays_;
};

conn::Task<void> ReleaseWhenEnded(std::shared_ptr<tlsmirror::MirrorRelay> relay,
                                  std::shared_ptr<RelaySlot> slot) {
  co_await relay->WaitEnded();
  slot.reset();
}

}  // namespace

Result<std::shared_ptr<TLSMirrorSite>> TLSMirrorSite::New(const config::TLSMirror& c,
                                                          std::shared_ptr<constant::Tunnel> tunnel,
                                                          int max_relays) {
  if (c.Dest.empty()) return Error::New("tlsmirror: dest is required");
  if (auto key = tlsmirror::DecodePrimaryKey(c.PrimaryKey); !key.ok()) return key.error();
  auto site = std::make_shared<TLSMirrorSite>();
  site->config_.primary_key = c.PrimaryKey;
  site->config_.explicit_nonce_cipher_suites = c.ExplicitNonceCiphersuites;
  site->config_.defer_instance_derived_write = {
      c.DeferInstanceDerivedWriteTime.BaseNanoseconds,
      c.DeferInstanceDerivedWriteTime.UniformRandomMultiplierNanoseconds};
  site->config_.transport_layer_padding = c.TransportLayerPadding.Enabled;
  site->config_.sequence_watermarking_enabled = c.SequenceWatermarkingEnabled;
  if (c.ConnectionEnrolment) {
    site->config_.connection_enrolment =
        tlsmirror::ConnectionEnrolment{c.ConnectionEnrolment->PrimaryIngressOutbound,
                                       c.ConnectionEnrolment->PrimaryEgressOutbound};
  }
  site->dest_ = c.Dest;
  site->proxy_ = c.Proxy;
  site->tunnel_ = std::move(tunnel);
  site->max_relays_ = max_relays;
  return site;
}

conn::Task<Result<conn::ConnPtr>> TLSMirrorSite::Serve(conn::ConnPtr raw) const {
  if (relays_->fetch_add(1) >= max_relays_) {
    relays_->fetch_sub(1);
    co_return Error::New("tlsmirror: too many connections being relayed");
  }
  auto slot = std::make_shared<RelaySlot>(relays_);
  auto camouflage = co_await inner::HandleTcp(tunnel_, dest_, proxy_);
  if (!camouflage) co_return camouflage.error();
  auto hidden = co_await tlsmirror::ServeConnReady(context::cancel::Context::Background(), raw,
                                                   *camouflage, config_);
  if (!hidden) {
    log::Debugln("[TLSMirror] %s", hidden.error());
    co_return hidden.error();
  }
  boost::asio::co_spawn(raw->get_executor(), ReleaseWhenEnded((*hidden)->relay(), slot),
                        boost::asio::detached);
  co_return conn::ConnPtr(*hidden);
}

}  // namespace tarsel::listener::security
