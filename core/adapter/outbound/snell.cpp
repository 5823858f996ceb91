#include "adapter/outbound/snell.h"

#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/plugin_opts.h"
#include "adapter/outbound/restls_plugin.h"
#include "adapter/outbound/shadowsocks.h"
#include "common/net/context_conn.h"
#include "transport/simple-obfs/http_obfs.h"
#include "transport/simple-obfs/obfs_conn.h"
#include "transport/simple-obfs/tls_obfs.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"
#include "transport/snell/udp_packet.h"
#include "transport/socks5/addr.h"

#include <cstring>

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace snell = transport::snell;
using common::structure::Field;

namespace {

// The client end of a UDP association: every datagram is one chunk or frame of the stream,
// the server's replies name their source before the payload.
class SnellPacketConn final : public conn::PacketConn {
 public:
  explicit SnellPacketConn(std::shared_ptr<snell::ClientConn> stream)
      : stream_(std::move(stream)) {}

  conn::Executor get_executor() override { return stream_->get_executor(); }

  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    const auto destination = transport::socks5::ParseAddrToSocksAddr(addr);
    if (!destination) co_return conn::IoResult{0, Error::New("snell UDP address invalid")};
    Result<std::vector<uint8_t>> datagram = snell::UdpRequest(destination->bytes(), p);
    if (!datagram) co_return conn::IoResult{0, datagram.error()};
    conn::IoResult w = co_await snell::WritePacketFrame(*stream_, *datagram);
    co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
  }

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    std::vector<uint8_t> buf(snell::kMaxDatagram + 1);
    conn::IoResult r = co_await stream_->Read(buf);
    if (r.err) co_return conn::ReadFromResult{0, {}, r.err};
    Result<snell::ParsedUdpResponse> parsed = snell::ParseUdpResponse(std::span(buf).first(r.n));
    if (!parsed) co_return conn::ReadFromResult{0, {}, parsed.error()};
    const size_t n = std::min(p.size(), parsed->payload.size());
    std::memcpy(p.data(), parsed->payload.data(), n);
    co_return conn::ReadFromResult{n, conn::Addr::Udp(parsed->source, parsed->port), {}};
  }

  Error Close() override { return stream_->Close(); }
  conn::Addr LocalAddr() override { return stream_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return stream_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return stream_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return stream_->SetWriteDeadline(t); }

 private:
  std::shared_ptr<snell::ClientConn> stream_;
};

}  // namespace

const common::structure::FieldTable& SnellOption::StructureFields() {
  using O = SnellOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Psk", &O::Psk, R"(proxy:"psk")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("Version", &O::Version, R"(proxy:"version,omitempty")"),
          Field("Reuse", &O::Reuse, R"(proxy:"reuse,omitempty")"),
          Field("ObfsOpts", &O::ObfsOpts, R"(proxy:"obfs-opts,omitempty")"),
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<Snell>> NewSnell(const SnellOption& option) {
  const std::string addr = JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port));
  SimpleObfsOption obfs;
  obfs.Host = kDefaultObfsHost;
  if (Error err = DecodePluginOpts(option.ObfsOpts, &obfs)) {
    return Errorf("snell %s initialize obfs error: %w", addr, err);
  }
  if (obfs.Mode == "restls")
    return RestlsPluginError("snell", addr, option.ObfsOpts, option.ClientFingerprint);
  transport::shadowtls::ShadowTLSOption shadow_tls;
  std::optional<transport::jls::ClientConfig> jls;
  if (obfs.Mode == "shadow-tls") {
    ShadowTLSPluginOption plugin;
    if (Error err = DecodePluginOpts(option.ObfsOpts, &plugin)) {
      return Errorf("snell %s initialize shadow-tls-plugin error: %w", addr, err);
    }
    shadow_tls = plugin.ClientOption(option.ClientFingerprint);
  } else if (obfs.Mode == "jls") {
    JLSPluginOption plugin;
    if (Error err = DecodePluginOpts(option.ObfsOpts, &plugin))
      return Errorf("snell %s initialize jls-plugin error: %w", addr, err);
    auto config = plugin.ClientConfig(option.ClientFingerprint);
    if (!config) return Errorf("snell %s initialize jls-plugin error: %w", addr, config.error());
    jls = std::move(*config);
  } else if (!obfs.Mode.empty() && obfs.Mode != "tls" && obfs.Mode != "http") {
    return Errorf("snell %s obfs mode error: %s", addr, obfs.Mode);
  }
  if ((obfs.Mode == "tls" || obfs.Mode == "http") &&
      obfs.Host.size() > transport::simple_obfs::kMaxHost) {
    return Errorf("snell %s initialize obfs error: %w", addr, transport::simple_obfs::kHostTooLong);
  }
  SnellOption o = option;
  if (o.Version == 0) o.Version = 1;
  if (o.Version == 5) o.Version = 4;
  if ((o.Version == 1 || o.Version == 2) && o.UDP) {
    return Errorf("snell version %d not support UDP", o.Version);
  }
  if (o.Version < 1 || o.Version > 4) return Errorf("snell version error: %d", o.Version);

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Snell, o.UDP, o.Basic);
  return std::make_shared<Snell>(std::move(base), std::move(o), obfs.Mode, obfs.Host,
                                 std::move(shadow_tls), std::move(jls));
}

Snell::Snell(BaseOption base, SnellOption option, std::string obfs_mode, std::string obfs_host,
             transport::shadowtls::ShadowTLSOption shadow_tls,
             std::optional<transport::jls::ClientConfig> jls)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      psk_(option_.Psk.begin(), option_.Psk.end()),
      reuse_(option_.Version == 2 || (option_.Version == 4 && option_.Reuse)),
      obfs_mode_(std::move(obfs_mode)),
      obfs_host_(std::move(obfs_host)),
      shadow_tls_(std::move(shadow_tls)),
      jls_(std::move(jls)) {
  if (reuse_) {
    // The pool belongs to the adapter and calls the factory only from its DialContext.
    pool_ =
        std::make_shared<snell::Pool>([this]() -> Task<Result<std::shared_ptr<snell::ClientConn>>> {
          auto raw = co_await dialer_->DialContext(context::Context::Background(), "tcp", Addr());
          if (!raw) co_return Errorf("%s connect error: %w", Addr(), raw.error());
          Result<conn::ConnPtr> layered = co_await Layers(context::Context::Background(), *raw);
          if (!layered) {
            (*raw)->Close();
            co_return layered.error();
          }
          co_return std::static_pointer_cast<snell::ClientConn>(*layered);
        });
  }
}

Task<Result<conn::ConnPtr>> Snell::Layers(context::ContextPtr ctx, conn::ConnPtr c) {
  if (obfs_mode_ == "tls") {
    c = transport::simple_obfs::NewTLSObfs(std::move(c), obfs_host_);
  } else if (obfs_mode_ == "http") {
    c = transport::simple_obfs::NewHTTPObfs(std::move(c), obfs_host_, std::to_string(option_.Port));
  } else if (obfs_mode_ == "shadow-tls") {
    Result<conn::ConnPtr> camouflaged =
        co_await transport::shadowtls::NewShadowTLS(ctx, std::move(c), shadow_tls_);
    if (!camouflaged) co_return camouflaged.error();
    c = std::move(*camouflaged);
  } else if (obfs_mode_ == "jls") {
    Result<conn::ConnPtr> camouflaged = co_await transport::jls::NewClient(ctx, c, &*jls_);
    if (!camouflaged) co_return camouflaged.error();
    c = std::move(*camouflaged);
  }
  co_return conn::ConnPtr(std::make_shared<snell::ClientConn>(
      snell::EncryptedConn(std::move(c), psk_, option_.Version)));
}

Task<Result<conn::ConnPtr>> Snell::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                     const constant::Metadata& metadata) {
  Result<conn::ConnPtr> layered = co_await Layers(ctx, std::move(c));
  if (!layered) co_return layered.error();
  auto s = std::static_pointer_cast<snell::ClientConn>(*layered);
  const std::string host = metadata.String();
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, s);
  Error err =
      co_await snell::WriteHeaderWithReuse(*s, host, metadata.DstPort, option_.Version, reuse_);
  co_await guard.Done(&err);
  if (err) co_return err;
  co_return conn::ConnPtr(s);
}

Task<Result<constant::ConnPtr>> Snell::DialContext(context::ContextPtr ctx,
                                                   constant::MetadataPtr metadata) {
  if (pool_) {
    Result<std::shared_ptr<snell::PoolConn>> pc = co_await pool_->Get();
    if (!pc) co_return pc.error();
    std::shared_ptr<snell::PoolConn> s = *pc;
    // A pooled session may have gone quiet: the request header gets 30 seconds.
    s->SetWriteDeadline(conn::Clock::now() + std::chrono::seconds(30));
    common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, s);
    Error err = co_await snell::WriteHeaderWithReuse(*s, metadata->String(), metadata->DstPort,
                                                     option_.Version, true);
    co_await guard.Done(&err);
    if (err) {
      s->Close();
      co_return err;
    }
    s->SetWriteDeadline(conn::kNoDeadline);
    s->MarkReusable();
    co_return NewConn(s, *this);
  }
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  const StreamStep step = [this, metadata](context::ContextPtr c, conn::ConnPtr s) {
    return StreamConnContext(std::move(c), std::move(s), *metadata);
  };
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::PacketConnPtr>> Snell::ListenPacketContext(context::ContextPtr ctx,
                                                                 constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto raw = co_await dialer_->DialContext(ctx, "tcp", Addr());
  if (!raw) co_return Errorf("%s connect error: %w", Addr(), raw.error());
  Result<conn::ConnPtr> layered = co_await Layers(ctx, *raw);
  if (!layered) {
    (*raw)->Close();
    co_return layered.error();
  }
  auto s = std::static_pointer_cast<snell::ClientConn>(*layered);
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, s);
  Error err = co_await snell::WriteUdpHeader(*s, option_.Version);
  co_await guard.Done(&err);
  if (err) {
    s->Close();
    co_return err;
  }
  co_return NewPacketConn(std::make_shared<SnellPacketConn>(std::move(s)), *this);
}

}  // namespace tarsel::adapter::outbound
