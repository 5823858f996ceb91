// The sniffer dispatcher behind the tunnel's sniffer hook.
#include "component/sniffer/dispatcher.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {

namespace {

class DispatcherSniffer final : public Sniffer {
 public:
  explicit DispatcherSniffer(std::shared_ptr<component::sniffer::Dispatcher> d)
      : dispatcher_(std::move(d)) {}

  bool Enable() const override { return component::sniffer::Enable(dispatcher_.get()); }
  common::net::conn::Task<bool> TCPSniff(std::shared_ptr<common::net::BufferedConn> conn,
                                         constant::Metadata& metadata) override {
    return dispatcher_->TCPSniff(std::move(conn), metadata);
  }
  constant::PacketSenderPtr UDPSniff(const constant::PacketAdapterPtr& packet,
                                     constant::PacketSenderPtr sender) override {
    return dispatcher_->UDPSniff(packet, std::move(sender));
  }

 private:
  std::shared_ptr<component::sniffer::Dispatcher> dispatcher_;
};

}  // namespace

void Tunnel::UpdateSniffer(std::shared_ptr<component::sniffer::Dispatcher> dispatcher) {
  UpdateSniffer(dispatcher ? std::make_shared<DispatcherSniffer>(std::move(dispatcher))
                           : std::shared_ptr<Sniffer>());
}

}  // namespace tarsel::tunnel
