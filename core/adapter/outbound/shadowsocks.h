#pragma once
// ShadowSocks: the outbound adapter of "ss" entries. Streams go through the Shadowsocks method
// named by "cipher"; UDP goes as Shadowsocks datagrams to the server, or, with "udp-over-tcp",
// inside a Shadowsocks stream in the UDP-over-TCP framing (version 1 or 2).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/jls_plugin.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/shadowtls_plugin.h"
#include "common/structure/value.h"
#include "transport/gost/websocket.h"
#include "transport/kcptun/client.h"
#include "transport/shadowsocks/method/method.h"
#include "transport/shadowtls/client.h"
#include "transport/v2ray-plugin/websocket.h"

namespace tarsel::adapter::outbound {

struct ShadowSocksOption : ServerEntryOption {
  std::string Password;
  std::string Cipher;
  bool UDP = false;
  std::string Plugin;
  std::map<std::string, common::structure::Value> PluginOpts;
  bool UDPOverTCP = false;
  int UDPOverTCPVersion = 0;
  std::string ClientFingerprint;

  static const common::structure::FieldTable& StructureFields();
};

// "plugin-opts" of the "obfs" plug-in.
struct SimpleObfsOption {
  std::string Mode;  // "mode": "http" or "tls"
  std::string Host;  // "host"

  static const common::structure::FieldTable& StructureFields();
};

// "plugin-opts" of the "gost-plugin" plug-in: a WebSocket, optionally inside TLS.
struct GostObfsOption : CertificateOption {
  std::string Mode;  // "mode", required: "websocket"
  std::string Host;
  std::string Path;
  std::map<std::string, std::string> Headers;
  bool Mux = true;
  bool TLS = false;
  // "ech-opts", read only with "tls".
  common::structure::Value ECHOpts;

  static const common::structure::FieldTable& StructureFields();
};

// "plugin-opts" of the "v2ray-plugin" plug-in: gost-plugin's and the HTTP-upgrade keys.
struct V2rayObfsOption : GostObfsOption {
  bool V2rayHttpUpgrade = false;
  bool V2rayHttpUpgradeFastOpen = false;

  static const common::structure::FieldTable& StructureFields();
};

// "plugin-opts" of the "kcptun" plug-in: the kcptun settings under their own keys.
struct KcpTunOption : transport::kcptun::Config {
  static const common::structure::FieldTable& StructureFields();
};

// The host the obfs plug-in presents when the entry names none.
inline constexpr char kDefaultObfsHost[] = "bing.com";

class ShadowSocks final : public Base {
 public:
  // The plug-in's settings, by mode: "" (none), "http" or "tls" (simple-obfs, `obfs`),
  // "websocket" (v2ray-plugin, `v2ray`, or the gost plug-in, `gost`, when `is_gost`),
  // "shadow-tls" (`shadow_tls`), "jls" (`jls`), "kcptun" (`kcptun`, whose client carries every
  // stream).
  struct Plugin {
    std::string mode;
    SimpleObfsOption obfs;
    transport::v2ray_plugin::Option v2ray;
    bool is_gost = false;
    transport::gost::Option gost;
    transport::shadowtls::ShadowTLSOption shadow_tls;
    std::optional<transport::jls::ClientConfig> jls;
    std::shared_ptr<transport::kcptun::Client> kcptun;
  };
  ShadowSocks(BaseOption base, ShadowSocksOption option,
              transport::shadowsocks::method::MethodPtr method, Plugin plugin);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // Puts the Shadowsocks layer, whose request names the metadata's destination, on a stream
  // to the server. The request goes out at once, or with the first payload when the stream
  // still has a handshake to finish on its first write.
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return udp_over_tcp_; }
  // Closes the kcptun client's sessions, when there is one.
  Error Close() override;

 private:
  // A kcptun stream to the server over a UDP socket from the adapter's dialer.
  Task<Result<constant::ConnPtr>> DialKcptun(context::ContextPtr ctx, const StreamStep& step);

  // The plug-in's settings, or the empty ones of no plug-in.
  const Plugin& plugin() const;

  // What the connections read of the option (the rest went into the method and the plug-in).
  int port_ = 0;
  bool udp_over_tcp_ = false;
  int udp_over_tcp_version_ = 0;
  transport::shadowsocks::method::MethodPtr method_;
  // Only a proxy with a plug-in holds one: the settings of every kind together are over 1 KiB,
  // and a subscription brings thousands of proxies without any.
  std::unique_ptr<const Plugin> plugin_;
};

Result<std::shared_ptr<ShadowSocks>> NewShadowSocks(const ShadowSocksOption& option);

}  // namespace tarsel::adapter::outbound
