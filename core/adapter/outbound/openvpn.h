#pragma once
// "openvpn" entries: an OpenVPN client inside the engine. The tunnel comes up on first use
// (the socket to the server through the adapter's dialer, the handshake, a user-space IP stack
// on the pushed addresses); every TCP stream and UDP socket the adapter gives out is opened on
// that stack. A tunnel that went down is made anew by the next use.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ip_stack_option.h"
#include "adapter/outbound/openvpn_tunnel.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/tunnel_slot.h"
#include "transport/openvpn/client_config.h"

namespace tarsel::adapter::outbound {

// Holds keys and a password: never logged as a whole.
struct OpenVPNOption : ServerEntryOption {
  std::string Proto;
  std::string Dev;
  std::string Cipher;
  std::vector<std::string> DataCiphers;
  std::string DataCiphersFallback;
  std::string Auth;
  std::string CompLZO;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string TLSAuth;
  std::string KeyDirection;
  std::string TLSCrypt;
  std::string TLSCryptV2;
  std::string Username;
  std::string Password;
  std::map<std::string, std::string> PeerInfo;
  int Ping = 0;
  int PingRestart = 0;
  std::optional<int64_t> TranWindow;
  int HandshakeTimeout = 0;
  int MTU = 0;
  bool UDP = false;
  IPStackOption IPStack;
  bool RemoteDnsResolve = false;
  std::vector<std::string> Dns;
  static const common::structure::FieldTable& StructureFields();
};

class OpenVPN final : public Base {
 public:
  OpenVPN(BaseOption base, OpenVPNOption option, transport::openvpn::ClientConfig config);
  ~OpenVPN() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  // How many tunnels came up so far, for tests.
  int BringUps() const { return bring_ups_.load(); }

 private:
  // The running tunnel, brought up when there is none.
  Task<Result<std::shared_ptr<OpenVPNTunnel>>> run(context::ContextPtr ctx);
  Task<Result<std::shared_ptr<OpenVPNTunnel>>> startLocked(context::ContextPtr ctx);
  Task<Result<std::shared_ptr<transport::openvpn::PacketIO>>> openPacketIO(context::ContextPtr ctx);

  OpenVPNOption option_;
  transport::openvpn::ClientConfig config_;
  TunnelSlot<OpenVPNTunnel> tunnel_;
  TunnelNames names_;
  context::ContextPtr run_ctx_;
  context::cancel::CancelFunc run_cancel_;
  std::atomic<int> bring_ups_{0};
};

Result<std::shared_ptr<OpenVPN>> NewOpenVPN(OpenVPNOption option);

}  // namespace tarsel::adapter::outbound
