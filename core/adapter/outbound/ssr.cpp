#include "adapter/outbound/ssr.h"

#include <cstring>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/guarded_handshake.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/socks_addr.h"
#include "common/net/context_conn.h"
#include "transport/shadowsocks/core/kdf.h"
#include "transport/shadowsocks/shadowstream/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace ss = transport::shadowsocks;
using common::structure::Field;

namespace {

const Error kParseAddr = Error::New("parse addr error");

// The server's UDP replies: the source as a SOCKS address (IPv4 or IPv6 only), then the
// payload. The socket takes only datagrams that come from the server.
class SSRPacketConn final : public conn::PacketConn {
 public:
  SSRPacketConn(conn::PacketConnPtr inner, conn::Addr server)
      : inner_(std::move(inner)), server_(std::move(server)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }

  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    const auto header = transport::socks5::ParseAddrToSocksAddr(addr);
    if (!header) co_return conn::IoResult{0, kParseAddr};
    std::vector<uint8_t> datagram(header->bytes().begin(), header->bytes().end());
    datagram.insert(datagram.end(), p.begin(), p.end());
    conn::IoResult w = co_await inner_->WriteTo(datagram, server_);
    co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
  }

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    for (;;) {
      conn::ReadFromResult r = co_await inner_->ReadFrom(p);
      if (r.err) co_return r;
      if (!FromServer(r.addr)) continue;
      Result<std::pair<conn::Addr, size_t>> source = Source(p.first(r.n));
      if (!source) co_return conn::ReadFromResult{0, r.addr, source.error()};
      const size_t h = source->second;
      std::memmove(p.data(), p.data() + h, r.n - h);
      co_return conn::ReadFromResult{r.n - h, source->first, {}};
    }
  }

  conn::Task<conn::PacketRead> WaitReadFrom() override {
    for (;;) {
      conn::PacketRead r = co_await inner_->WaitReadFrom();
      if (r.err) co_return r;
      if (!FromServer(r.addr)) {
        r.data.Release();
        continue;
      }
      Result<std::pair<conn::Addr, size_t>> source = Source(r.data.Bytes());
      if (!source) {
        r.data.Release();
        co_return conn::PacketRead{{}, r.addr, source.error()};
      }
      r.data.Advance(source->second);
      r.addr = source->first;
      co_return r;
    }
  }

  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  // An IPv4-mapped sender counts as its IPv4 address.
  bool FromServer(const conn::Addr& from) const {
    if (!from.IsIP()) return false;
    auto unmap = [](boost::asio::ip::address ip) {
      if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return boost::asio::ip::address(
            boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()));
      return ip;
    };
    return unmap(from.IP()) == unmap(server_.IP()) && from.Port() == server_.Port();
  }

  static Result<std::pair<conn::Addr, size_t>> Source(std::span<const uint8_t> b) {
    if (b.empty()) return kParseAddr;
    size_t len = 0;
    switch (b[0]) {
      case 1:
        len = 7;
        break;
      case 4:
        len = 19;
        break;
      case 3:
        if (b.size() < 2) return kParseAddr;
        len = size_t{b[1]} + 4;
        break;
      default:
        return kParseAddr;
    }
    if (b.size() < len || b[0] == 3) return kParseAddr;
    auto addr = transport::socks5::UDPAddr(b.first(len));
    if (!addr) return kParseAddr;
    return std::make_pair(*addr, len);
  }

  conn::PacketConnPtr inner_;
  conn::Addr server_;
};

}  // namespace

const common::structure::FieldTable& ShadowSocksROption::StructureFields() {
  using O = ShadowSocksROption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Password", &O::Password, R"(proxy:"password")"),
          Field("Cipher", &O::Cipher, R"(proxy:"cipher")"),
          Field("Obfs", &O::Obfs, R"(proxy:"obfs")"),
          Field("ObfsParam", &O::ObfsParam, R"(proxy:"obfs-param,omitempty")"),
          Field("Protocol", &O::Protocol, R"(proxy:"protocol")"),
          Field("ProtocolParam", &O::ProtocolParam, R"(proxy:"protocol-param,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<ShadowSocksR>> NewShadowSocksR(const ShadowSocksROption& option) {
  ShadowSocksROption o = option;
  if (o.Cipher == "none") o.Cipher = "dummy";
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));
  Result<ss::core::CipherPtr> cipher = ss::core::PickCipher(o.Cipher, {}, o.Password);
  if (!cipher)
    return Errorf("ssr %s cipher: %s initialize error: %w", addr, o.Cipher, cipher.error());

  std::vector<uint8_t> key;
  size_t iv_size = 0;
  if (o.Cipher == "dummy") {
    key = ss::core::Kdf(o.Password, 16);
  } else if (auto stream = std::dynamic_pointer_cast<const ss::core::StreamCipher>(*cipher)) {
    key = stream->Key();
    iv_size = stream->Stream().IVSize();
  } else {
    return Errorf("%s is not none or a supported stream cipher in ssr", o.Cipher);
  }

  transport::ssr::obfs::Base obfs_base{o.Server, o.Port, key, iv_size, o.ObfsParam};
  Result<transport::ssr::obfs::Picked> obfs = transport::ssr::obfs::PickObfs(o.Obfs, obfs_base);
  if (!obfs) return Errorf("ssr %s initialize obfs error: %w", addr, obfs.error());

  transport::ssr::protocol::Base protocol_base{key, obfs->overhead, o.ProtocolParam};
  Result<transport::ssr::protocol::ProxyProtocolPtr> protocol =
      transport::ssr::protocol::PickProtocol(o.Protocol, protocol_base);
  if (!protocol) return Errorf("ssr %s initialize protocol error: %w", addr, protocol.error());

  BaseOption base =
      NewBaseOption(o.Name, addr, constant::AdapterType::ShadowsocksR, o.UDP, o.Basic);
  return std::make_shared<ShadowSocksR>(std::move(base), std::move(o), std::move(*cipher),
                                        std::move(obfs->obfs), std::move(*protocol));
}

ShadowSocksR::ShadowSocksR(BaseOption base, ShadowSocksROption option, ss::core::CipherPtr cipher,
                           transport::ssr::obfs::ObfsPtr obfs,
                           transport::ssr::protocol::ProxyProtocolPtr protocol)
    : StreamStepAdapter(std::move(base), option.Basic),
      option_(std::move(option)),
      cipher_(std::move(cipher)),
      obfs_(std::move(obfs)),
      protocol_(std::move(protocol)) {}

Task<Result<conn::ConnPtr>> ShadowSocksR::Layer(conn::ConnPtr c,
                                                const constant::Metadata& metadata) {
  Result<transport::socks5::Addr> destination = serializesSocksAddr(metadata);
  if (!destination) co_return destination.error();
  conn::ConnPtr s = cipher_->StreamConn(obfs_->StreamConn(std::move(c)));
  std::vector<uint8_t> iv;
  if (auto* stream = dynamic_cast<ss::shadowstream::Conn*>(s.get())) {
    Result<std::vector<uint8_t>> write_iv = stream->ObtainWriteIV();
    if (!write_iv) co_return write_iv.error();
    iv = std::move(*write_iv);
  }
  s = protocol_->StreamConn(std::move(s), std::move(iv));
  conn::IoResult w = co_await s->Write(destination->bytes());
  if (w.err) co_return w.err;
  co_return s;
}

Task<Result<conn::ConnPtr>> ShadowSocksR::StreamConnContext(context::ContextPtr ctx,
                                                            conn::ConnPtr c,
                                                            const constant::Metadata& metadata) {
  const HandshakeStep handshake = [this, c, &metadata] { return Layer(c, metadata); };
  co_return co_await GuardedHandshake(ctx, c, handshake);
}

Task<Result<constant::PacketConnPtr>> ShadowSocksR::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<ServerSocket> server = co_await ListenServerUDP(ctx);
  if (!server) co_return server.error();
  conn::PacketConnPtr layered =
      protocol_->PacketConn(cipher_->PacketConn(std::move(server->socket)));
  co_return NewPacketConn(std::make_shared<SSRPacketConn>(std::move(layered), server->remote),
                          *this);
}

}  // namespace tarsel::adapter::outbound
