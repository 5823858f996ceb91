#pragma once
// "masque" entries: the engine's connections as IP packets of a user-space IP stack, carried by
// CONNECT-IP to a MASQUE server over HTTP/3 (QUIC datagrams) or, with "network" "h2", over
// HTTP/2 on TLS. The client is known by its EC key, the server by its pinned public key.
// Nothing is dialled before the first use; a tunnel that went down is made anew by the next
// use, and concurrent first uses share one bring-up.
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ip_stack_option.h"
#include "adapter/outbound/masque_tunnel.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/tunnel_slot.h"
#include "component/ca/tls_config.h"
#include "transport/masque/l4_client.h"

namespace tarsel::adapter::outbound {

// Holds a private key: never logged as a whole.
struct MasqueOption : ServerEntryOption {
  std::string PrivateKey;
  std::string PublicKey;
  std::string Ip;
  std::string Ipv6;
  std::string URI;
  std::string SNI;
  int MTU = 0;
  bool UDP = false;
  int HandshakeTimeout = 0;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  std::string Network;
  std::string CongestionController;
  int CWND = 0;
  std::string BBRProfile;
  IPStackOption IPStack;
  bool RemoteDnsResolve = false;
  std::vector<std::string> Dns;
  static const common::structure::FieldTable& StructureFields();

  // The tunnel addresses, IPv4 first; "missing local address" when there is none.
  Result<std::vector<std::pair<boost::asio::ip::address, int>>> Prefixes() const;
};

// The server name and URI when the entry leaves them empty: this client knows no outside
// service of its own, so the name is the entry's server and the URI that name's root.
std::string MasqueServerName(const MasqueOption& option);
// The "network" of the L4 proxy mode: one HTTP/3 CONNECT per TCP connection, no IP stack.
inline constexpr const char* kL4ProxyNetwork = "h3-l4proxy";
std::string MasqueTunnelURI(const MasqueOption& option, const std::string& server_name);

class Masque final : public Base {
 public:
  Masque(BaseOption base, MasqueOption option, component::ca::TLSConfigPtr tls,
         std::vector<std::pair<boost::asio::ip::address, int>> prefixes);
  ~Masque() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  // How many tunnels came up so far, for tests.
  int BringUps() const { return bring_ups_.load(); }
  bool OverHttp2() const { return option_.Network == "h2"; }
  // QUIC connections the L4 proxy mode dialled, for tests.
  int L4Dials() const { return l4_ ? l4_->Dials() : 0; }

 private:
  Task<Result<std::shared_ptr<MasqueTunnel>>> run(context::ContextPtr ctx);
  Task<Result<std::shared_ptr<MasqueTunnel>>> startLocked(context::ContextPtr ctx);
  Task<Result<std::shared_ptr<MasqueTunnel>>> connect(context::ContextPtr ctx,
                                                      common::net::conn::Deadline deadline);
  void setUpOwnResolver();
  Task<Result<std::shared_ptr<transport::quic::QuicConn>>> dialQuic(context::ContextPtr ctx);
  Task<Result<constant::ConnPtr>> dialContextL4(context::ContextPtr ctx,
                                                constant::MetadataPtr metadata);

  MasqueOption option_;
  component::ca::TLSConfigPtr tls_;
  std::vector<std::pair<boost::asio::ip::address, int>> prefixes_;
  std::string uri_;
  TunnelSlot<MasqueTunnel> tunnel_;
  TunnelNames names_;
  context::ContextPtr run_ctx_;
  context::cancel::CancelFunc run_cancel_;
  std::atomic<int> bring_ups_{0};
  std::shared_ptr<transport::masque::L4Client> l4_;  // set in the L4 proxy mode only
};

Result<std::shared_ptr<Masque>> NewMasque(MasqueOption option);

}  // namespace tarsel::adapter::outbound
