#pragma once
// "mieru" entries: the mieru client of transport/mieru, started on first use with the
// adapter's dialer and asked for one session per proxied connection (UDP rides in a session
// as an association).
#include <memory>
#include <mutex>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "transport/mieru/client.h"

namespace tarsel::adapter::outbound {

// Holds a password: never logged as a whole.
struct MieruOption : ServerEntryOption {
  std::string PortRange;
  std::string Transport;
  bool UDP = false;
  std::string UserName;
  std::string Password;
  std::string Multiplexing;
  std::string HandshakeMode;
  std::string TrafficPattern;
  static const common::structure::FieldTable& StructureFields();
};

class Mieru final : public Base {
 public:
  Mieru(BaseOption base, MieruOption option, std::unique_ptr<transport::mieru::Client> client);
  ~Mieru() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  Error Close() override;

 private:
  Error ensureClientIsRunning();

  MieruOption option_;
  std::unique_ptr<transport::mieru::Client> client_;
  std::mutex mu_;  // around starting and stopping the client
};

// The UDP sockets of the UDP transport: from the adapter's dialer, to a server address that
// must be an IP address with port.
struct mieruPacketDialer {
  std::shared_ptr<constant::Dialer> dialer;
  Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(context::ContextPtr ctx,
                                                              std::string network,
                                                              std::string local,
                                                              std::string remote) const;
};

// The server's address for the UDP transport: the proxy-server resolver, following the entry's
// ip-version.
struct mieruDNSResolver {
  constant::DNSPrefer prefer;
  Task<Result<std::vector<boost::asio::ip::address>>> LookupIP(context::ContextPtr ctx,
                                                               std::string network,
                                                               std::string host) const;
};

// The option checks, each with its own text ("name is empty", ...).
Error validateMieruOption(const MieruOption& option);
// The client configuration of the entry (without the dialer, set at start).
Result<transport::mieru::ClientConfig> buildMieruClientConfig(const MieruOption& option);
// "%d-%d": the begin and end port, or none.
std::optional<std::pair<int, int>> beginAndEndPortFromPortRange(const std::string& range);

Result<std::shared_ptr<Mieru>> NewMieru(MieruOption option);

}  // namespace tarsel::adapter::outbound
