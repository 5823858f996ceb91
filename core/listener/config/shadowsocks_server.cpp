#include "listener/config/shadowsocks_server.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& BrutalOptions::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enabled", &BrutalOptions::Enabled, R"(inbound:"enabled,omitempty")"),
      Field("Up", &BrutalOptions::Up, R"(inbound:"up,omitempty")"),
      Field("Down", &BrutalOptions::Down, R"(inbound:"down,omitempty")")};
  return t;
}

const structure::FieldTable& MuxOption::StructureFields() {
  static const structure::FieldTable t = {
      Field("Padding", &MuxOption::Padding, R"(inbound:"padding,omitempty")"),
      Field("Brutal", &MuxOption::Brutal, R"(inbound:"brutal,omitempty")")};
  return t;
}

const structure::FieldTable& LayerSwitch::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enable", &LayerSwitch::Enable, R"(inbound:"enable")")};
  return t;
}

namespace {

template <class M>
structure::FieldInfo KcpTunField(std::string name, M transport::kcptun::Config::*member,
                                 std::string tags) {
  return structure::Field<KcpTun, M>(std::move(name), member, std::move(tags));
}

}  // namespace

const structure::FieldTable& KcpTun::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enable", &KcpTun::Enable, R"(inbound:"enable,omitempty")"),
      KcpTunField("Key", &KcpTun::Key, R"(inbound:"key,omitempty")"),
      KcpTunField("Crypt", &KcpTun::Crypt, R"(inbound:"crypt,omitempty")"),
      KcpTunField("Mode", &KcpTun::Mode, R"(inbound:"mode,omitempty")"),
      KcpTunField("Conn", &KcpTun::Conn, R"(inbound:"conn,omitempty")"),
      KcpTunField("AutoExpire", &KcpTun::AutoExpire, R"(inbound:"autoexpire,omitempty")"),
      KcpTunField("ScavengeTTL", &KcpTun::ScavengeTTL, R"(inbound:"scavengettl,omitempty")"),
      KcpTunField("MTU", &KcpTun::MTU, R"(inbound:"mtu,omitempty")"),
      KcpTunField("RateLimit", &KcpTun::RateLimit, R"(inbound:"ratelimit,omitempty")"),
      KcpTunField("SndWnd", &KcpTun::SndWnd, R"(inbound:"sndwnd,omitempty")"),
      KcpTunField("RcvWnd", &KcpTun::RcvWnd, R"(inbound:"rcvwnd,omitempty")"),
      KcpTunField("DataShard", &KcpTun::DataShard, R"(inbound:"datashard,omitempty")"),
      KcpTunField("ParityShard", &KcpTun::ParityShard, R"(inbound:"parityshard,omitempty")"),
      KcpTunField("DSCP", &KcpTun::DSCP, R"(inbound:"dscp,omitempty")"),
      KcpTunField("NoComp", &KcpTun::NoComp, R"(inbound:"nocomp,omitempty")"),
      KcpTunField("AckNodelay", &KcpTun::AckNodelay, R"(inbound:"acknodelay,omitempty")"),
      KcpTunField("NoDelay", &KcpTun::NoDelay, R"(inbound:"nodelay,omitempty")"),
      KcpTunField("Interval", &KcpTun::Interval, R"(inbound:"interval,omitempty")"),
      KcpTunField("Resend", &KcpTun::Resend, R"(inbound:"resend,omitempty")"),
      KcpTunField("NoCongestion", &KcpTun::NoCongestion, R"(inbound:"nc,omitempty")"),
      KcpTunField("SockBuf", &KcpTun::SockBuf, R"(inbound:"sockbuf,omitempty")"),
      KcpTunField("SmuxVer", &KcpTun::SmuxVer, R"(inbound:"smuxver,omitempty")"),
      KcpTunField("SmuxBuf", &KcpTun::SmuxBuf, R"(inbound:"smuxbuf,omitempty")"),
      KcpTunField("FrameSize", &KcpTun::FrameSize, R"(inbound:"framesize,omitempty")"),
      KcpTunField("StreamBuf", &KcpTun::StreamBuf, R"(inbound:"streambuf,omitempty")"),
      KcpTunField("KeepAlive", &KcpTun::KeepAlive, R"(inbound:"keepalive,omitempty")"),
  };
  return t;
}

const structure::FieldTable& SimpleObfs::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enable", &SimpleObfs::Enable, R"(inbound:"enable,omitempty")"),
      Field("Mode", &SimpleObfs::Mode, R"(inbound:"mode,omitempty")")};
  return t;
}

void to_json(Json& j, const BrutalOptions& o) {
  j = Json{{"Enabled", o.Enabled}, {"Up", o.Up}, {"Down", o.Down}};
}

void to_json(Json& j, const MuxOption& o) {
  j = Json{{"Padding", o.Padding}, {"Brutal", o.Brutal}};
}

void to_json(Json& j, const LayerSwitch& o) {
  j = Json{{"Enable", o.Enable}};
}

void to_json(Json& j, const KcpTun& o) {
  j = Json{{"Enable", o.Enable},
           {"Key", o.Key},
           {"Crypt", o.Crypt},
           {"Mode", o.Mode},
           {"Conn", o.Conn},
           {"AutoExpire", o.AutoExpire},
           {"ScavengeTTL", o.ScavengeTTL},
           {"MTU", o.MTU},
           {"RateLimit", o.RateLimit},
           {"SndWnd", o.SndWnd},
           {"RcvWnd", o.RcvWnd},
           {"DataShard", o.DataShard},
           {"ParityShard", o.ParityShard},
           {"DSCP", o.DSCP},
           {"NoComp", o.NoComp},
           {"AckNodelay", o.AckNodelay},
           {"NoDelay", o.NoDelay},
           {"Interval", o.Interval},
           {"Resend", o.Resend},
           {"NoCongestion", o.NoCongestion},
           {"SockBuf", o.SockBuf},
           {"SmuxVer", o.SmuxVer},
           {"SmuxBuf", o.SmuxBuf},
           {"FrameSize", o.FrameSize},
           {"StreamBuf", o.StreamBuf},
           {"KeepAlive", o.KeepAlive}};
}

void to_json(Json& j, const SimpleObfs& o) {
  j = Json{{"Enable", o.Enable}, {"Mode", o.Mode}};
}

void to_json(Json& j, const ShadowsocksServer& o) {
  j = Json{{"Enable", o.Enable},
           {"Listen", o.Listen},
           {"Password", o.Password},
           {"Cipher", o.Cipher},
           {"Udp", o.Udp},
           {"MuxOption", o.MuxOption},
           {"ShadowTLS", o.ShadowTLS},
           {"ResTLS", o.ResTLS},
           {"JLSConfig", o.JLSConfig},
           {"KcpTun", o.KcpTun},
           {"SimpleObfs", o.SimpleObfs}};
}

}  // namespace tarsel::listener::config
