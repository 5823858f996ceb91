#include "transport/sudoku/handshake.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/net/buffered_conn.h"
#include "common/net/conn/errors.h"
#include "component/age/primitives.h"
#include "component/tls/handshake/key_schedule.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/directional_conn.h"
#include "transport/sudoku/early_handshake_conn.h"
#include "transport/sudoku/handshake_layers.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/sudoku/conn.h"
#include "transport/sudoku/obfs/sudoku/packed_conn.h"
#include "transport/sudoku/replay_protector.h"

namespace tarsel::transport::sudoku {

namespace {

namespace hs = component::tls::handshake;
namespace age = component::age;
using obfs::sudoku::Table;

// Both peers must use these labels; each direction has its own.
constexpr std::string_view kPSKC2S = "sudoku-psk-c2s";
constexpr std::string_view kPSKS2C = "sudoku-psk-s2c";
constexpr std::string_view kSessionC2S = "sudoku-session-c2s";
constexpr std::string_view kSessionS2C = "sudoku-session-s2c";
static_assert(kPSKC2S.size() == 14 && kPSKS2C.size() == 14);
static_assert(kSessionC2S.size() == 18 && kSessionS2C.size() == 18);

constexpr int64_t kMaxSkewSeconds = 60;
constexpr size_t kProbeLimit = 65536;

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads one client hello through a fresh server stack over `source` and checks its time.
conn::Task<Result<KIPClientHello>> ReadClientHello(conn::Conn& record) {
  auto msg = co_await ReadKIPMessage(record);
  if (!msg) co_return Errorf("handshake read failed: %w", msg.error());
  if (msg->type != kKIPClientHello) co_return Errorf("unexpected handshake message: %d", msg->type);
  auto hello = DecodeKIPClientHelloPayload(msg->payload);
  if (!hello) co_return Errorf("decode client hello failed: %w", hello.error());
  co_return *hello;
}

// Takes the bytes the reader holds without reading more.
std::vector<uint8_t> DrainBuffered(common::net::BufferedConn& c) {
  std::vector<uint8_t> out;
  if (auto* r = c.Reader()) {
    auto held = r->BufferedBytes();
    out.assign(held.begin(), held.end());
    r->Consume(held.size());
  }
  return out;
}

struct ProbeResult {
  TablePtr table;
  std::vector<uint8_t> data;
  Error err;
};

conn::Task<ProbeResult> SelectTableByProbe(common::net::BufferedConn& c, const ProtocolConfig& cfg,
                                           std::vector<TablePtr> candidates) {
  ProbeResult out;
  if (candidates.size() > 255) {
    out.err = Errorf("too many table candidates: %d", candidates.size());
    co_return out;
  }
  std::erase(candidates, nullptr);
  if (candidates.empty()) {
    out.err = Error::New("no table candidates");
    co_return out;
  }
  out.data = DrainBuffered(c);
  while (candidates.size() > 1) {
    std::vector<TablePtr> kept;
    for (const TablePtr& t : candidates) {
      Error trial = co_await ProbeHandshakeBytes(c.get_executor(), out.data, cfg, t);
      if (!trial) {
        auto more = DrainBuffered(c);
        out.data.insert(out.data.end(), more.begin(), more.end());
        out.table = t;
        co_return out;
      }
      if (Is(trial, conn::kEOF) || Is(trial, shadowsocks::crypto::kUnexpectedEOF))
        kept.push_back(t);
    }
    if (kept.empty()) {
      out.err = Error::New("handshake table selection failed");
      co_return out;
    }
    candidates = std::move(kept);
    if (candidates.size() == 1) break;
    if (out.data.size() >= kProbeLimit) {
      out.err = Errorf("handshake probe exceeded %d bytes", kProbeLimit);
      co_return out;
    }
    std::vector<uint8_t> buf(4096);
    auto r = co_await c.Read(buf);
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) {
      out.err = Errorf("handshake probe read failed: %w", r.err);
      co_return out;
    }
  }
  auto more = DrainBuffered(c);
  out.data.insert(out.data.end(), more.begin(), more.end());
  out.table = candidates.front();
  co_return out;
}

}  // namespace

conn::Task<conn::IoResult> PayloadConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (read_ == data_.size()) co_return conn::IoResult{0, conn::kEOF};
  size_t n = std::min(p.size(), data_.size() - read_);
  std::memcpy(p.data(), data_.data() + read_, n);
  read_ += n;
  co_return conn::IoResult{n, {}};
}

conn::Task<conn::IoResult> PayloadConn::Write(std::span<const uint8_t> p) {
  written_.insert(written_.end(), p.begin(), p.end());
  co_return conn::IoResult{p.size(), {}};
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Result<std::vector<uint8_t>> X25519SharedSecret(std::span<const uint8_t> priv,
                                                std::span<const uint8_t> peer) {
  if (priv.empty()) return Error::New("nil priv");
  if (peer.size() != 32) {
    return Errorf("parse peer pub: %w", Error::New("crypto/ecdh: invalid public key"));
  }
  auto secret = age::X25519(priv, peer);
  if (!secret)
    return Errorf("ecdh: %w",
                  Error::New("crypto/ecdh: bad X25519 remote ECDH input: low order point"));
  return *secret;
}

conn::ConnPtr BuildClientObfsConn(conn::ConnPtr transport, const TablePtr& table,
                                  const ProtocolConfig& cfg) {
  auto uplink = std::make_shared<obfs::sudoku::Conn>(transport, table, cfg.padding_min,
                                                     cfg.padding_max, false);
  TablePtr down = table->OppositeDirection();
  if (!cfg.enable_pure_downlink) {
    auto reader = std::make_shared<obfs::sudoku::PackedConn>(transport, down, cfg.padding_min,
                                                             cfg.padding_max);
    return std::make_shared<DirectionalConn>(transport, reader, uplink);
  }
  if (down.get() != table.get()) {
    auto reader = std::make_shared<obfs::sudoku::Conn>(transport, down, cfg.padding_min,
                                                       cfg.padding_max, false);
    return std::make_shared<DirectionalConn>(transport, reader, uplink);
  }
  return uplink;
}

ServerObfs BuildServerObfsConn(conn::ConnPtr transport, const TablePtr& table,
                               const ProtocolConfig& cfg, bool record) {
  ServerObfs out;
  out.uplink = std::make_shared<obfs::sudoku::Conn>(transport, table, cfg.padding_min,
                                                    cfg.padding_max, record);
  auto writer =
      obfs::sudoku::NewServerDownlinkWriter(transport, table->OppositeDirection(), cfg.padding_min,
                                            cfg.padding_max, cfg.enable_pure_downlink);
  out.conn = std::make_shared<DirectionalConn>(transport, out.uplink, writer);
  return out;
}

Result<PickedTable> PickClientTable(const ProtocolConfig& cfg) {
  auto candidates = cfg.TableCandidates();
  if (candidates.empty()) return Error::New("no table configured");
  if (candidates.size() == 1) return PickedTable{candidates[0], false};
  uint8_t b = 0;
  if (RAND_bytes(&b, 1) != 1) {
    return Errorf("random table pick failed: %w", shadowsocks::crypto::kRandomFailed);
  }
  return PickedTable{candidates[b % candidates.size()], true};
}

Error CheckSkew(const KIPClientHello& hello) {
  int64_t now = UnixSeconds(std::chrono::system_clock::now());
  int64_t skew = now > hello.timestamp ? now - hello.timestamp : hello.timestamp - now;
  if (skew > kMaxSkewSeconds) return Error::New("time skew/replay");
  return {};
}

DirectionalBases DerivePSKDirectionalBases(std::string_view seed) {
  auto prk = hs::Hash(EVP_sha256(), AsBytes(seed));
  return {hs::HkdfExpand(EVP_sha256(), prk, AsBytes(kPSKC2S), 32),
          hs::HkdfExpand(EVP_sha256(), prk, AsBytes(kPSKS2C), 32)};
}

DirectionalBases DeriveSessionDirectionalBases(std::string_view seed,
                                               std::span<const uint8_t> shared_secret,
                                               std::span<const uint8_t> client_nonce) {
  auto salt = hs::Hash(EVP_sha256(), AsBytes(seed));
  std::vector<uint8_t> ikm(shared_secret.begin(), shared_secret.end());
  ikm.insert(ikm.end(), client_nonce.begin(), client_nonce.end());
  auto prk = hs::HkdfExtract(EVP_sha256(), salt, ikm);
  return {hs::HkdfExpand(EVP_sha256(), prk, AsBytes(kSessionC2S), 32),
          hs::HkdfExpand(EVP_sha256(), prk, AsBytes(kSessionS2C), 32)};
}

conn::Task<Result<std::shared_ptr<crypto::RecordConn>>> ClientHandshake(
    conn::ConnPtr transport, const ProtocolConfig& cfg, std::chrono::seconds clock_skew) {
  if (Error e = cfg.Validate()) co_return Errorf("invalid config: %w", e);
  if (cfg.LegacyHTTPMask()) {
    Error e = co_await obfs::httpmask::WriteRandomRequestHeaderWithPathRoot(
        *transport, cfg.server_address, cfg.http_mask_path_root);
    if (e) co_return Errorf("write http mask failed: %w", e);
  }
  auto picked = PickClientTable(cfg);
  if (!picked) co_return picked.error();
  std::string seed = ClientAEADSeed(cfg.key);
  auto obfs_conn = BuildClientObfsConn(transport, picked->table, cfg);
  auto psk = DerivePSKDirectionalBases(seed);
  auto record = crypto::RecordConn::New(obfs_conn, cfg.aead_method, psk.c2s, psk.s2c);
  if (!record) co_return Errorf("setup crypto failed: %w", record.error());
  auto rc = *record;

  // From here a failure closes the transport.
  auto fail = [&](Error e) -> Result<std::shared_ptr<crypto::RecordConn>> {
    rc->Close();
    return e;
  };
  std::vector<uint8_t> priv(32);
  KIPClientHello hello;
  if (RAND_bytes(priv.data(), 32) != 1) {
    co_return fail(Errorf("ecdh generate failed: %w", shadowsocks::crypto::kRandomFailed));
  }
  if (RAND_bytes(hello.nonce.data(), 16) != 1) {
    co_return fail(Errorf("nonce generate failed: %w", shadowsocks::crypto::kRandomFailed));
  }
  auto pub = age::X25519Public(priv);
  std::copy(pub.begin(), pub.end(), hello.client_pub.begin());
  hello.timestamp = UnixSeconds(std::chrono::system_clock::now() + clock_skew);
  hello.user_hash = KIPUserHashFromKey(cfg.key);
  hello.features = kKIPFeatures;
  hello.has_table_hint = picked->send_hint;
  hello.table_hint = picked->table->Hint();
  auto payload = hello.EncodePayload();
  Error werr = co_await WriteKIPMessage(*rc, kKIPClientHello, payload);
  if (werr) co_return fail(Errorf("write client hello failed: %w", werr));
  auto msg = co_await ReadKIPMessage(*rc);
  if (!msg) co_return fail(Errorf("read server hello failed: %w", msg.error()));
  if (msg->type != kKIPServerHello) {
    co_return fail(Errorf("unexpected handshake message: %d", msg->type));
  }
  auto server = DecodeKIPServerHelloPayload(msg->payload);
  if (!server) co_return fail(Errorf("decode server hello failed: %w", server.error()));
  if (server->nonce != hello.nonce) co_return fail(Error::New("handshake nonce mismatch"));
  auto secret = X25519SharedSecret(priv, server->server_pub);
  if (!secret) co_return fail(Errorf("ecdh failed: %w", secret.error()));
  auto session = DeriveSessionDirectionalBases(seed, *secret, hello.nonce);
  if (Error e = rc->Rekey(session.c2s, session.s2c)) co_return fail(Errorf("rekey failed: %w", e));
  co_return rc;
}

conn::Task<Error> ProbeHandshakeBytes(conn::Executor ex, std::span<const uint8_t> data,
                                      const ProtocolConfig& cfg, const TablePtr& table) {
  auto source = std::make_shared<PayloadConn>(ex, data);
  auto obfs_conn = BuildServerObfsConn(source, table, cfg, false);
  auto psk = DerivePSKDirectionalBases(ServerAEADSeed(cfg.key));
  auto record = crypto::RecordConn::New(obfs_conn.conn, cfg.aead_method, psk.s2c, psk.c2s);
  if (!record) co_return record.error();
  auto msg = co_await ReadKIPMessage(**record);
  if (!msg) co_return msg.error();
  if (msg->type != kKIPClientHello) co_return Errorf("unexpected handshake message: %d", msg->type);
  auto hello = DecodeKIPClientHelloPayload(msg->payload);
  if (!hello) co_return hello.error();
  co_return CheckSkew(*hello);
}

Result<TablePtr> ResolveClientHelloTable(const TablePtr& probed,
                                         const std::vector<TablePtr>& candidates,
                                         const KIPClientHello& hello) {
  if (!probed) return Error::New("nil selected table");
  if (!hello.has_table_hint || hello.table_hint == probed->Hint()) return probed;
  if (candidates.empty()) return Error::New("no table candidates");
  for (const TablePtr& t : candidates) {
    if (!t || t->Hint() != hello.table_hint) continue;
    // ASCII uplinks ignore the pattern and decode the same bytes: the hint picks the downlink.
    if (t == probed || (t->is_ascii && probed->is_ascii)) return t;
    return Errorf("table hint %d mismatches probed uplink table", hello.table_hint);
  }
  return Errorf("unknown table hint: %d", hello.table_hint);
}

conn::Task<ServerHandshakeResult> ServerHandshake(conn::ConnPtr accepted,
                                                  const ProtocolConfig& cfg) {
  ServerHandshakeResult out;
  if (!accepted) {
    out.err = Error::New("nil conn");
    co_return out;
  }
  if (Error e = cfg.Validate()) {
    out.err = Errorf("invalid config: %w", e);
    co_return out;
  }
  // The exchange rode the tunnel's opening request: the session message comes next.
  if (auto* early = dynamic_cast<EarlyHandshakeConn*>(accepted.get())) {
    out.conn = std::dynamic_pointer_cast<crypto::RecordConn>(early->Wrapped());
    if (!out.conn) out.err = Error::New("early handshake without a record layer");
    out.user_hash = early->UserHash();
    co_return out;
  }
  auto buffered = common::net::NewBufferedConn(accepted);
  int timeout = cfg.handshake_timeout_seconds > 0 ? cfg.handshake_timeout_seconds : 5;
  accepted->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(timeout));
  struct ClearDeadline {
    conn::Conn* c;
    ~ClearDeadline() { c->SetReadDeadline(conn::kNoDeadline); }
  } clear_deadline{accepted.get()};

  auto suspicious = [&](Error e, std::vector<uint8_t> recorded) {
    out.err = e;
    out.suspicious = SuspiciousError{e, buffered, std::move(recorded)};
    return out;
  };

  // The legacy header, when the stream starts like an HTTP request.
  std::vector<uint8_t> header;
  if (cfg.LegacyHTTPMask()) {
    auto peek = co_await buffered->Peek(4);
    if (!peek.err && obfs::httpmask::LooksLikeHTTPRequestStart(peek.bytes)) {
      auto consumed = co_await obfs::httpmask::ConsumeHeader(*buffered);
      header = std::move(consumed.bytes);
      if (consumed.err) {
        auto rest = DrainBuffered(*buffered);
        header.insert(header.end(), rest.begin(), rest.end());
        co_return suspicious(Errorf("invalid http header: %w", consumed.err), std::move(header));
      }
      // Our client writes only a POST or a web socket upgrade: any other request is a
      // stranger's, and goes to the fallback now rather than after the handshake time-out.
      if (!obfs::httpmask::IsOwnRequestHeader(header)) {
        auto rest = DrainBuffered(*buffered);
        header.insert(header.end(), rest.begin(), rest.end());
        co_return suspicious(Error::New("invalid http header: not a sudoku request"),
                             std::move(header));
      }
    }
  }

  auto probe = co_await SelectTableByProbe(*buffered, cfg, cfg.TableCandidates());
  if (probe.err) {
    header.insert(header.end(), probe.data.begin(), probe.data.end());
    co_return suspicious(probe.err, std::move(header));
  }
  auto transport = std::make_shared<PreBufferedConn>(buffered, std::move(probe.data));
  auto obfs_conn = BuildServerObfsConn(transport, probe.table, cfg, true);
  std::string seed = ServerAEADSeed(cfg.key);
  auto psk = DerivePSKDirectionalBases(seed);
  auto record = crypto::RecordConn::New(obfs_conn.conn, cfg.aead_method, psk.s2c, psk.c2s);
  if (!record) {
    out.err = Errorf("setup crypto failed: %w", record.error());
    co_return out;
  }
  auto rc = *record;
  auto after_probe = [&](Error e) {
    auto recorded = header;
    auto raw = obfs_conn.uplink->GetBufferedAndRecorded();
    recorded.insert(recorded.end(), raw.begin(), raw.end());
    return suspicious(e, std::move(recorded));
  };

  auto hello = co_await ReadClientHello(*rc);
  if (!hello) co_return after_probe(hello.error());
  if (Error e = CheckSkew(*hello)) co_return after_probe(e);
  auto now = std::chrono::system_clock::now();
  auto hello_time = std::chrono::system_clock::time_point(std::chrono::seconds(hello->timestamp));
  std::string user = crypto::EncodeHex(hello->user_hash);
  if (!ReplayProtector::Global().Allow(user, now, hello->nonce, hello_time)) {
    co_return after_probe(Error::New("replay"));
  }
  auto resolved = ResolveClientHelloTable(probe.table, cfg.TableCandidates(), *hello);
  if (!resolved) co_return after_probe(Errorf("resolve table hint failed: %w", resolved.error()));
  if (resolved->get() != probe.table.get()) {
    obfs_conn.conn->ReplaceWriter(obfs::sudoku::NewServerDownlinkWriter(
        transport, (*resolved)->OppositeDirection(), cfg.padding_min, cfg.padding_max,
        cfg.enable_pure_downlink));
  }
  std::vector<uint8_t> priv(32);
  if (RAND_bytes(priv.data(), 32) != 1) {
    co_return after_probe(Errorf("ecdh generate failed: %w", shadowsocks::crypto::kRandomFailed));
  }
  auto secret = X25519SharedSecret(priv, hello->client_pub);
  if (!secret) co_return after_probe(Errorf("ecdh failed: %w", secret.error()));
  auto session = DeriveSessionDirectionalBases(seed, *secret, hello->nonce);
  KIPServerHello reply;
  reply.nonce = hello->nonce;
  auto pub = age::X25519Public(priv);
  std::copy(pub.begin(), pub.end(), reply.server_pub.begin());
  reply.selected_features = hello->features & kKIPFeatures;
  auto payload = reply.EncodePayload();
  Error werr = co_await WriteKIPMessage(*rc, kKIPServerHello, payload);
  if (werr) co_return after_probe(Errorf("write server hello failed: %w", werr));
  if (Error e = rc->Rekey(session.s2c, session.c2s))
    co_return after_probe(Errorf("rekey failed: %w", e));
  obfs_conn.uplink->StopRecording();
  out.conn = rc;
  out.user_hash = user;
  co_return out;
}

conn::Task<Result<ServerSession>> ReadServerSession(conn::Conn& c) {
  for (;;) {
    auto msg = co_await ReadKIPMessage(c);
    if (!msg) co_return msg.error();
    switch (msg->type) {
      case kKIPKeepAlive:
        continue;
      case kKIPOpenTCP: {
        auto target = DecodeAddressBytes(msg->payload);
        if (!target) co_return Errorf("decode target address failed: %w", target.error());
        co_return ServerSession{SessionType::kTCP, target->first};
      }
      case kKIPStartMux:
        co_return ServerSession{SessionType::kMux, ""};
      case kKIPStartUoT:
        co_return ServerSession{SessionType::kUoT, ""};
      default:
        co_return Errorf("unknown kip message: %d", msg->type);
    }
  }
}

}  // namespace tarsel::transport::sudoku
