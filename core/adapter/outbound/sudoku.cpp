#include "adapter/outbound/sudoku.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "common/net/conn/connection_places.h"
#include "common/net/context_conn.h"
#include "component/tls/client.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/early_handshake.h"
#include "transport/sudoku/handshake.h"
#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/sudoku/words.h"
#include "transport/sudoku/preconnect_pool.h"
#include "transport/sudoku/uot.h"
#include "transport/vmess/tls.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace sudoku = transport::sudoku;
using common::structure::Field;
using transport::sudoku::obfs::sudoku::TrimLower;
using transport::sudoku::obfs::sudoku::TrimSpace;

const common::structure::FieldTable& SudokuHTTPMaskOptions::StructureFields() {
  using O = SudokuHTTPMaskOptions;
  static const common::structure::FieldTable t = {
      Field("Disable", &O::Disable, R"(proxy:"disable,omitempty")"),
      Field("Mode", &O::Mode, R"(proxy:"mode,omitempty")"),
      Field("TLS", &O::TLS, R"(proxy:"tls,omitempty")"),
      Field("Host", &O::Host, R"(proxy:"host,omitempty")"),
      Field("PathRoot", &O::PathRoot, R"(proxy:"path-root,omitempty")"),
      Field("Multiplex", &O::Multiplex, R"(proxy:"multiplex,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& SudokuOption::StructureFields() {
  using O = SudokuOption;
  static const common::structure::FieldTable t = {
      Field("BasicOption", &O::Basic, R"(proxy:",squash")"),
      Field("Name", &O::Name, R"(proxy:"name")"),
      Field("Server", &O::Server, R"(proxy:"server")"),
      Field("Port", &O::Port, R"(proxy:"port")"),
      Field("Key", &O::Key, R"(proxy:"key")"),
      Field("AEADMethod", &O::AEADMethod, R"(proxy:"aead-method,omitempty")"),
      Field("PaddingMin", &O::PaddingMin, R"(proxy:"padding-min,omitempty")"),
      Field("PaddingMax", &O::PaddingMax, R"(proxy:"padding-max,omitempty")"),
      Field("TableType", &O::TableType, R"(proxy:"table-type,omitempty")"),
      Field("EnablePureDownlink", &O::EnablePureDownlink,
            R"(proxy:"enable-pure-downlink,omitempty")"),
      Field("HTTPMask", &O::HTTPMask, R"(proxy:"http-mask,omitempty")"),
      Field("HTTPMaskMode", &O::HTTPMaskMode, R"(proxy:"http-mask-mode,omitempty")"),
      Field("HTTPMaskTLS", &O::HTTPMaskTLS, R"(proxy:"http-mask-tls,omitempty")"),
      Field("HTTPMaskHost", &O::HTTPMaskHost, R"(proxy:"http-mask-host,omitempty")"),
      Field("PathRoot", &O::PathRoot, R"(proxy:"path-root,omitempty")"),
      Field("Multiplex", &O::Multiplex, R"(proxy:"multiplex,omitempty")"),
      Field("HTTPMaskMultiplex", &O::HTTPMaskMultiplex, R"(proxy:"http-mask-multiplex,omitempty")"),
      Field("HTTPMaskOptions", &O::HTTPMaskOptions, R"(proxy:"httpmask,omitempty")"),
      Field("CustomTable", &O::CustomTable, R"(proxy:"custom-table,omitempty")"),
      Field("CustomTables", &O::CustomTables, R"(proxy:"custom-tables,omitempty")"),
  };
  return t;
}

// The stream to the server: a TCP connection, or an HTTP tunnel session ("auto" falls back to
// poll when stream is refused).
struct SudokuServerStream {
  conn::ConnPtr conn;
  // The key exchange rode the tunnel's opening request: `conn` is already the session's
  // record layer.
  bool handshaken = false;
};

namespace {

// The HTTP tunnel modes this build speaks ("auto" tries stream, then poll).
bool IsTunnelMode(const std::string& mode) {
  return mode == "stream" || mode == "poll" || mode == "auto" || mode == "ws";
}

}  // namespace

Result<std::shared_ptr<Sudoku>> NewSudoku(const SudokuOption& option) {
  if (option.Server.empty()) return Error::New("server is required");
  if (option.Port <= 0 || option.Port > 65535) return Errorf("invalid port: %d", option.Port);
  if (option.Key.empty()) return Error::New("key is required");
  auto table_type = sudoku::NormalizeTableType(option.TableType);
  if (!table_type) return table_type.error();

  sudoku::ProtocolConfig c;
  c.server_address = JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port));
  c.key = option.Key;
  std::tie(c.padding_min, c.padding_max) =
      sudoku::ResolvePadding(option.PaddingMin, option.PaddingMax);
  c.enable_pure_downlink = option.EnablePureDownlink.value_or(true);
  c.disable_http_mask = !option.HTTPMask.value_or(true);
  if (!option.HTTPMaskMode.empty()) c.http_mask_mode = option.HTTPMaskMode;
  c.http_mask_tls_enabled = option.HTTPMaskTLS;
  c.http_mask_host = option.HTTPMaskHost;
  c.http_mask_path_root = TrimSpace(option.PathRoot);
  c.multiplex = "off";
  for (const std::string* m : {&option.HTTPMaskMultiplex, &option.Multiplex}) {
    if (!TrimSpace(*m).empty()) {
      c.multiplex = TrimSpace(*m);
      break;
    }
  }
  if (const auto& group = option.HTTPMaskOptions) {
    c.disable_http_mask = group->Disable;
    c.http_mask_tls_enabled = group->TLS;
    c.http_mask_host = group->Host;
    if (!group->Mode.empty()) c.http_mask_mode = group->Mode;
    if (!TrimSpace(group->PathRoot).empty()) c.http_mask_path_root = TrimSpace(group->PathRoot);
    if (!TrimSpace(group->Multiplex).empty()) c.multiplex = TrimSpace(group->Multiplex);
  }
  auto tables = sudoku::NewTablesWithCustomPatterns(sudoku::ClientAEADSeed(option.Key), *table_type,
                                                    option.CustomTable, option.CustomTables);
  if (!tables) return Errorf("build table(s) failed: %w", tables.error());
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  if (!option.AEADMethod.empty()) c.aead_method = option.AEADMethod;
  if (Error e = c.Validate()) return e;

  BaseOption base = NewBaseOption(option.Name, c.server_address, constant::AdapterType::Sudoku,
                                  true, option.Basic);
  return std::make_shared<Sudoku>(std::move(base), option, std::move(c));
}

namespace {

// How long one HTTP request of a tunnel may take to get its connection.
constexpr auto kTunnelDialTimeout = std::chrono::seconds(5);

// TLS to the tunnel's server (or its front), verified for `server_name` against the trusted
// roots; `alpn` as offered.
Task<Result<conn::ConnPtr>> TunnelTLS(conn::ConnPtr c, std::string server_name,
                                      std::vector<std::string> alpn) {
  transport::vmess::TLSConfig tls;
  tls.Host = std::move(server_name);
  tls.NextProtos = std::move(alpn);
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                      conn::Clock::now() + kTunnelDialTimeout);
  Task<Result<conn::ConnPtr>> securing = transport::vmess::StreamTLSConn(ctx, c, std::move(tls));
  Result<conn::ConnPtr> secured = co_await std::move(securing);
  cancel();
  if (!secured) c->Close();
  co_return secured;
}

// The protocol the TLS layer of `c` (or of a layer below it) negotiated.
std::string NegotiatedProtocol(conn::Conn& c) {
  for (conn::Conn* layer = &c; layer; layer = layer->Upstream()) {
    if (auto* tls = dynamic_cast<component::tls::Conn*>(layer)) return tls->NegotiatedProtocol();
  }
  return "";
}

// The tunnel's requests, each on a connection from the adapter's dialer (never a proxy from
// the environment: that would bypass "dialer-proxy"): under TLS offering "h2" and "http/1.1",
// then HTTP/2 or HTTP/1.1 as the server chose; without TLS HTTP/1.1.
// The next request's connection: one prepared ahead when there is (or is about to be) one, else
// a fresh one.
Task<Result<conn::ConnPtr>> PreparedOrFresh(std::shared_ptr<sudoku::PreparedConnPool> pool,
                                            transport::xhttp::DialRawFunc fresh) {
  if (conn::ConnPtr prepared = co_await pool->Take()) co_return prepared;
  co_return co_await fresh();
}

// A tunnel's HTTP transport, with the pool its connections are prepared in (TLS done over
// TLS) and what the pool dials.
struct TunnelHttp {
  transport::xhttp::HttpTransportPtr transport;
  std::shared_ptr<sudoku::PreparedConnPool> pool;
  transport::xhttp::DialRawFunc dial;
};

TunnelHttp NewTunnelHttp(conn::Executor ex, std::shared_ptr<constant::Dialer> dialer,
                         std::string addr, bool tls, std::string server_name) {
  namespace xh = transport::xhttp;
  xh::DialRawFunc dial = [dialer, addr]() -> Task<Result<conn::ConnPtr>> {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                        conn::Clock::now() + kTunnelDialTimeout);
    Task<Result<conn::ConnPtr>> dialing = dialer->DialContext(ctx, "tcp", addr);
    Result<conn::ConnPtr> raw = co_await std::move(dialing);
    cancel();
    co_return raw;
  };
  if (!tls) {
    xh::WrapTLSFunc plain = [](conn::ConnPtr c, bool) -> Task<Result<conn::ConnPtr>> {
      co_return c;
    };
    auto pool = std::make_shared<sudoku::PreparedConnPool>(ex, sudoku::PreparedConnPool::Options{});
    xh::DialRawFunc prepared = [pool, dial]() { return PreparedOrFresh(pool, dial); };
    return {xh::NewTransport(std::move(prepared), std::move(plain), nullptr, {"http/1.1"}, 0),
            std::move(pool), std::move(dial)};
  }
  // Prepared connections have their TLS done already, whichever protocol it chose.
  xh::DialRawFunc dial_tls = [dial, server_name]() -> Task<Result<conn::ConnPtr>> {
    auto raw = co_await dial();
    if (!raw) co_return raw.error();
    Task<Result<conn::ConnPtr>> securing = TunnelTLS(*raw, server_name, {"h2", "http/1.1"});
    co_return co_await std::move(securing);
  };
  xh::WrapTLSFunc done = [](conn::ConnPtr c, bool) -> Task<Result<conn::ConnPtr>> { co_return c; };
  auto pool = std::make_shared<sudoku::PreparedConnPool>(ex, sudoku::PreparedConnPool::Options{});
  xh::DialRawFunc prepared = [pool, dial_tls]() { return PreparedOrFresh(pool, dial_tls); };
  return {xh::NewNegotiatingTransport(std::move(prepared), std::move(done), NegotiatedProtocol, 0),
          std::move(pool), std::move(dial_tls)};
}

// What a tunnel presents: the Host it names and the TLS server name.
struct TunnelTarget {
  std::string host;
  std::string server_name;
};

TunnelTarget TunnelTargetOf(const sudoku::ProtocolConfig& cfg, const std::string& addr) {
  TunnelTarget t;
  t.host = cfg.http_mask_host.empty() ? addr : cfg.http_mask_host;
  t.server_name = sudoku::obfs::httpmask::TrimPortForHost(t.host);
  return t;
}

using ServerStream = SudokuServerStream;

// The key exchange rides a tunnel's opening request except on the shared tunnels of multiplex
// "auto" (not for ws).
bool WantsEarlyHandshake(const sudoku::ProtocolConfig& cfg, const std::string& mode) {
  return mode == "ws" || TrimLower(cfg.MultiplexMode()) != "auto";
}

// Gives the tunnel a fresh hello (a nonce the server saw once it refuses).
Task<Error> AttachEarlyHandshake(const sudoku::ProtocolConfig& cfg, const std::string& mode,
                                 sudoku::TunnelClientOptions& options,
                                 std::shared_ptr<sudoku::EarlyClientHandshake>& early) {
  if (!WantsEarlyHandshake(cfg, mode)) co_return Error{};
  auto made = co_await sudoku::EarlyClientHandshake::New(cfg);
  if (!made) co_return made.error();
  early = *made;
  options.early = early->Hooks();
  co_return Error{};
}

// `shared`: the adapter's shared tunnel client, for stream and poll tunnels; none: every
// tunnel has an HTTP client of its own.
Task<Result<ServerStream>> DialServerStream(std::shared_ptr<constant::Dialer> dialer,
                                            std::string addr, const sudoku::ProtocolConfig& cfg,
                                            context::ContextPtr ctx,
                                            std::shared_ptr<sudoku::TunnelClient> shared) {
  const std::string mode = TrimLower(cfg.http_mask_mode);
  if (cfg.disable_http_mask || !IsTunnelMode(mode)) {
    auto raw = co_await dialer->DialContext(ctx, "tcp", addr);
    if (!raw) co_return Errorf("%s connect error: %w", addr, raw.error());
    co_return ServerStream{*raw, false};
  }
  const TunnelTarget target = TunnelTargetOf(cfg, addr);
  sudoku::TunnelClientOptions options;
  options.host = target.host;
  options.path_root = cfg.http_mask_path_root;
  options.auth_key = cfg.key;
  const bool tls = cfg.http_mask_tls_enabled;
  if (tls) options.scheme = "https";
  const std::string& server_name = target.server_name;
  std::shared_ptr<sudoku::EarlyClientHandshake> early;
  auto finished = [&](conn::ConnPtr c) { return ServerStream{c, early && early->Ready()}; };
  if (Error e = co_await AttachEarlyHandshake(cfg, mode, options, early))
    co_return Errorf("%s http tunnel error: %w", addr, e);
  if (mode == "ws") {
    auto raw = co_await dialer->DialContext(ctx, "tcp", addr);
    if (!raw) co_return Errorf("%s connect error: %w", addr, raw.error());
    if (tls) {
      auto securing = TunnelTLS(*raw, server_name, {"http/1.1"});
      raw = co_await std::move(securing);
      if (!raw) co_return Errorf("%s http tunnel error: %w", addr, raw.error());
    }
    auto upgrading = sudoku::DialWebSocketTunnel(ctx, *raw, options);
    auto upgraded = co_await std::move(upgrading);
    if (!upgraded) co_return Errorf("%s http tunnel error: %w", addr, upgraded.error());
    co_return finished(*upgraded);
  }
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto dial_mode = [&](std::string each) -> Task<Result<conn::ConnPtr>> {
    options.mode = std::move(each);
    if (shared) return shared->DialTunnel(options);
    TunnelHttp http = NewTunnelHttp(ex, dialer, addr, tls, server_name);
    // Plain HTTP/1.1 takes a connection per request the server closes: two are dialled while
    // the authorize request is being sent, for it and the first pull. Over TLS the protocol
    // is not known yet, and HTTP/2 would take just one.
    if (!tls) http.pool->Fill(2, http.dial);
    return sudoku::DialHttpTunnel(std::move(http.transport), options);
  };
  if (mode == "auto") {
    // Stream first (its authorize answer bounded by 20 s), then poll.
    auto streaming = dial_mode("stream");
    auto stream = co_await std::move(streaming);
    if (stream) co_return finished(*stream);
    if (Error e = co_await AttachEarlyHandshake(cfg, mode, options, early))
      co_return Errorf("%s http tunnel error: %w", addr, e);
    auto polling = dial_mode("poll");
    auto poll = co_await std::move(polling);
    if (poll) co_return finished(*poll);
    co_return Errorf("%s auto tunnel failed: stream: %s; poll: %w", addr, stream.error().text(),
                     poll.error());
  }
  auto dialing = dial_mode(mode);
  auto tunnel = co_await std::move(dialing);
  if (!tunnel) co_return Errorf("%s http tunnel error: %w", addr, tunnel.error());
  co_return finished(*tunnel);
}

// The record layer over the server's stream: the client handshake unless the tunnel's opening
// request already carried it.
Task<Result<std::shared_ptr<conn::Conn>>> HandshakeOver(ServerStream stream,
                                                        const sudoku::ProtocolConfig& cfg) {
  if (stream.handshaken) co_return stream.conn;
  auto record = co_await sudoku::ClientHandshake(stream.conn, cfg);
  if (!record) co_return record.error();
  co_return conn::ConnPtr(*record);
}

// The shared session's connection: the server's stream after the whole client handshake. It
// holds its own copies, since the dialer's maintenance task may still be dialling when the
// adapter goes.
Task<Result<conn::ConnPtr>> DialMuxCarrier(std::shared_ptr<constant::Dialer> dialer,
                                           std::string addr, sudoku::ProtocolConfig cfg,
                                           context::ContextPtr ctx) {
  auto dialing = DialServerStream(dialer, addr, cfg, ctx, nullptr);
  auto raw = co_await std::move(dialing);
  if (!raw) co_return raw.error();
  conn::ConnPtr server = raw->conn;
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, server);
  auto shaking = HandshakeOver(*raw, cfg);
  auto record = co_await std::move(shaking);
  Error err = record ? Error() : record.error();
  co_await guard.Done(&err);
  if (err) {
    server->Close();
    co_return err;
  }
  co_return *record;
}

}  // namespace

Sudoku::Sudoku(BaseOption base, SudokuOption option, sudoku::ProtocolConfig config)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      base_conf_(std::move(config)) {
  if (!base_conf_.SessionMuxEnabled()) return;
  auto carrier = [dialer = dialer_, addr = Addr(), cfg = base_conf_](context::ContextPtr ctx) {
    return DialMuxCarrier(dialer, addr, cfg, std::move(ctx));
  };
  auto made = sudoku::MultiplexDialer::New(std::move(carrier));
  if (made) mux_ = *made;
}

Sudoku::~Sudoku() {
  Close();
}

Error Sudoku::Close() {
  if (mux_) mux_->Close();
  DropSharedTunnels(nullptr);
  return {};
}

bool Sudoku::SharesTunnels() const {
  const std::string mode = TrimLower(base_conf_.http_mask_mode);
  return !base_conf_.disable_http_mask && IsTunnelMode(mode) && mode != "ws" &&
         TrimLower(base_conf_.MultiplexMode()) == "auto";
}

std::shared_ptr<sudoku::TunnelClient> Sudoku::SharedTunnels(const conn::Executor& near) {
  if (!SharesTunnels()) return nullptr;
  std::lock_guard lock(tunnels_mu_);
  if (!tunnels_) {
    // Its tunnels run where a connection of their own would.
    conn::ConnectionPlace place = conn::PlaceConnection(near);
    const conn::Executor ex = conn::ConnectionExecutor(place);
    const TunnelTarget target = TunnelTargetOf(base_conf_, Addr());
    TunnelHttp http =
        NewTunnelHttp(ex, dialer_, Addr(), base_conf_.http_mask_tls_enabled, target.server_name);
    tunnels_ = std::make_shared<sudoku::TunnelClient>(ex, std::move(http.transport),
                                                      std::move(http.pool), std::move(http.dial));
    tunnels_place_ = std::move(place.lease);
  }
  return tunnels_;
}

void Sudoku::DropSharedTunnels(const std::shared_ptr<sudoku::TunnelClient>& failed) {
  std::shared_ptr<sudoku::TunnelClient> dropped;
  {
    std::lock_guard lock(tunnels_mu_);
    if (!tunnels_ || (failed && tunnels_ != failed)) return;
    dropped = std::move(tunnels_);
    tunnels_place_.reset();
  }
  // Tunnels still on it go on; the next dial makes a new client.
  dropped->CloseIdleConnections();
}

Task<Result<ServerStream>> Sudoku::DialTunnelStream(context::ContextPtr ctx,
                                                    const sudoku::ProtocolConfig& cfg) {
  auto shared = SharedTunnels(co_await boost::asio::this_coro::executor);
  auto dialing = DialServerStream(dialer_, Addr(), cfg, std::move(ctx), shared);
  auto stream = co_await std::move(dialing);
  // A client that failed a dial may hold connections to a server that went away.
  if (!stream && shared) DropSharedTunnels(shared);
  co_return stream;
}

Result<sudoku::ProtocolConfig> Sudoku::BuildConfig(const constant::Metadata& metadata) const {
  if (metadata.DstPort == 0 || (metadata.Host.empty() && !metadata.DstIP)) {
    return Error::New("invalid metadata for sudoku outbound");
  }
  sudoku::ProtocolConfig c = base_conf_;
  c.target_address = metadata.RemoteAddress();
  if (Error e = c.ValidateClient()) return e;
  return c;
}

Task<Result<constant::ConnPtr>> Sudoku::DialContext(context::ContextPtr ctx,
                                                    constant::MetadataPtr metadata) {
  auto cfg = BuildConfig(*metadata);
  if (!cfg) co_return cfg.error();
  if (mux_) {
    auto stream = co_await mux_->Dial(ctx, cfg->target_address);
    if (!stream) co_return stream.error();
    co_return NewConn(*stream, *this);
  }
  const sudoku::ProtocolConfig c = std::move(*cfg);
  bool handshaken = false;
  const StreamStep step = [&c, &handshaken](context::ContextPtr step_ctx,
                                            conn::ConnPtr raw) -> Task<Result<conn::ConnPtr>> {
    common::net::ContextGuard guard = common::net::SetupContextForConn(step_ctx, raw);
    auto shaking = HandshakeOver(ServerStream{raw, handshaken}, c);
    auto record = co_await std::move(shaking);
    Error err = record ? Error() : record.error();
    if (!err) {
      auto target = sudoku::EncodeAddress(c.target_address);
      if (!target) {
        err = Errorf("encode target address failed: %w", target.error());
      } else {
        Error w = co_await sudoku::WriteKIPMessage(**record, sudoku::kKIPOpenTCP, *target);
        if (w) err = Errorf("send target address failed: %w", w);
      }
    }
    co_await guard.Done(&err);
    if (err) co_return err;
    co_return *record;
  };
  if (!c.disable_http_mask && IsTunnelMode(TrimLower(c.http_mask_mode))) {
    auto dialing = DialTunnelStream(ctx, c);
    auto tunnel = co_await std::move(dialing);
    if (!tunnel) co_return tunnel.error();
    handshaken = tunnel->handshaken;
    co_return co_await StreamOver(ctx, tunnel->conn, step);
  }
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::PacketConnPtr>> Sudoku::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto cfg = BuildConfig(*metadata);
  if (!cfg) co_return cfg.error();
  auto dialing = DialTunnelStream(ctx, *cfg);
  auto raw = co_await std::move(dialing);
  if (!raw) co_return raw.error();
  conn::ConnPtr server = raw->conn;
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, server);
  auto shaking = HandshakeOver(*raw, *cfg);
  auto record = co_await std::move(shaking);
  Error err = record ? Error() : record.error();
  if (!err) {
    Error w = co_await sudoku::WriteKIPMessage(**record, sudoku::kKIPStartUoT, {});
    if (w) err = Errorf("start uot failed: %w", w);
  }
  co_await guard.Done(&err);
  if (err) {
    server->Close();
    co_return err;
  }
  auto pc = std::make_shared<sudoku::UoTPacketConn>(*record, sudoku::UoTPacketConn::Side::kClient);
  co_return NewPacketConn(std::move(pc), *this);
}

}  // namespace tarsel::adapter::outbound
