#include "transport/sudoku/early_handshake.h"

#include <openssl/rand.h>

#include <boost/asio/this_coro.hpp>

#include "component/age/primitives.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/crypto/record_conn.h"
#include "transport/sudoku/early_handshake_conn.h"
#include "transport/sudoku/handshake_layers.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/replay_protector.h"

namespace tarsel::transport::sudoku {

namespace age = component::age;

namespace {

// The client's record layer over `transport`, sending with `c2s` and reading with `s2c`.
Result<std::shared_ptr<crypto::RecordConn>> ClientRecord(conn::ConnPtr transport,
                                                         const TablePtr& table,
                                                         const ProtocolConfig& cfg,
                                                         const DirectionalBases& bases) {
  return crypto::RecordConn::New(BuildClientObfsConn(std::move(transport), table, cfg),
                                 cfg.aead_method, bases.c2s, bases.s2c);
}

// The mirror image of ClientRecord: sends with s2c and reads with c2s, so each side opens what the
// other seals.
Result<std::shared_ptr<crypto::RecordConn>> ServerRecord(conn::ConnPtr transport,
                                                         const TablePtr& table,
                                                         const ProtocolConfig& cfg,
                                                         const DirectionalBases& bases) {
  return crypto::RecordConn::New(BuildServerObfsConn(std::move(transport), table, cfg, false).conn,
                                 cfg.aead_method, bases.s2c, bases.c2s);
}

// One candidate table's reading of the payload.
conn::Task<Result<EarlyServerHandshake>> ProcessWithTable(conn::Executor ex,
                                                          const ProtocolConfig& cfg,
                                                          std::span<const uint8_t> payload,
                                                          const TablePtr& table) {
  const std::string seed = ServerAEADSeed(cfg.key);
  const DirectionalBases psk = DerivePSKDirectionalBases(seed);
  auto source = std::make_shared<PayloadConn>(ex, payload);
  auto reader = ServerRecord(source, table, cfg, psk);
  if (!reader) co_return reader.error();
  // A table that does not fit the payload shows up as an error here or in the checks below, and
  // the caller goes on to the next candidate.
  auto msg = co_await ReadKIPMessage(**reader);
  if (!msg) co_return msg.error();
  if (msg->type != kKIPClientHello) co_return Errorf("unexpected handshake message: %d", msg->type);
  auto hello = DecodeKIPClientHelloPayload(msg->payload);
  if (!hello) co_return hello.error();
  if (Error e = CheckSkew(*hello)) co_return e;
  const std::string user = crypto::EncodeHex(hello->user_hash);
  const auto hello_time =
      std::chrono::system_clock::time_point(std::chrono::seconds(hello->timestamp));
  // Asked after the hello has been opened, decoded and found within the clock skew, so payloads
  // failing those steps do not reach the shared protector.
  if (!ReplayProtector::Global().Allow(user, std::chrono::system_clock::now(), hello->nonce,
                                       hello_time)) {
    co_return Error::New("replay detected");
  }
  // The reply and the later tunnel use the resolved table, not the one that happened to read the
  // hello.
  auto resolved = ResolveClientHelloTable(table, cfg.TableCandidates(), *hello);
  if (!resolved) co_return Errorf("resolve table hint failed: %w", resolved.error());
  // A fresh key for each hello. The client reaches the same secret from its own private key and
  // server_pub.
  std::vector<uint8_t> priv(32);
  if (RAND_bytes(priv.data(), 32) != 1)
    co_return Errorf("ecdh generate failed: %w", shadowsocks::crypto::kRandomFailed);
  auto secret = X25519SharedSecret(priv, hello->client_pub);
  if (!secret) co_return Errorf("ecdh failed: %w", secret.error());

  EarlyServerHandshake out;
  // Seed, shared secret and nonce must match what ProcessResponse passes in, or the two sides end
  // up with different session keys.
  out.session = DeriveSessionDirectionalBases(seed, *secret, hello->nonce);
  KIPServerHello reply;
  reply.nonce = hello->nonce;
  auto pub = age::X25519Public(priv);
  std::copy(pub.begin(), pub.end(), reply.server_pub.begin());
  // Keeps the feature bits that both sides have set.
  reply.selected_features = hello->features & kKIPFeatures;
  auto sink = std::make_shared<PayloadConn>(ex, std::span<const uint8_t>{});
  // Still under the pre-shared bases: the client cannot derive the session keys before it has read
  // server_pub from this reply.
  auto writer = ServerRecord(sink, *resolved, cfg, psk);
  if (!writer) co_return Errorf("server early crypto setup failed: %w", writer.error());
  const std::vector<uint8_t> reply_payload = reply.EncodePayload();
  if (Error e = co_await WriteKIPMessage(**writer, kKIPServerHello, reply_payload))
    co_return Errorf("write early server hello failed: %w", e);
  out.response_payload = sink->Written();
  out.user_hash = user;
  out.cfg = cfg;
  out.table = *resolved;
  co_return out;
}

}  // namespace

// The returned state keeps the table, private key and nonce, as ProcessResponse needs all three to
// read the reply and derive the session.
conn::Task<Result<std::shared_ptr<EarlyClientHandshake>>> EarlyClientHandshake::New(
    const ProtocolConfig& cfg, std::chrono::seconds clock_skew) {
  auto picked = PickClientTable(cfg);
  if (!picked) co_return picked.error();
  std::shared_ptr<EarlyClientHandshake> state(new EarlyClientHandshake(cfg));
  state->table_ = picked->table;
  state->private_key_.resize(32);
  if (RAND_bytes(state->private_key_.data(), 32) != 1)
    co_return Errorf("ecdh generate failed: %w", shadowsocks::crypto::kRandomFailed);
  if (RAND_bytes(state->nonce_.data(), 16) != 1)
    co_return Errorf("nonce generate failed: %w", shadowsocks::crypto::kRandomFailed);
  KIPClientHello hello;
  // The skew is added to the local clock: at local time 1000, a skew of -5 seconds gives the
  // timestamp 995.
  hello.timestamp = UnixSeconds(std::chrono::system_clock::now() + clock_skew);
  hello.user_hash = KIPUserHashFromKey(cfg.key);
  hello.nonce = state->nonce_;
  auto pub = age::X25519Public(state->private_key_);
  std::copy(pub.begin(), pub.end(), hello.client_pub.begin());
  hello.features = kKIPFeatures;
  hello.has_table_hint = picked->send_hint;
  hello.table_hint = picked->table->Hint();

  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto sink = std::make_shared<PayloadConn>(ex, std::span<const uint8_t>{});
  // The seed comes from ClientAEADSeed here and from ServerAEADSeed on the server; the hello opens
  // there if both yield the same seed.
  auto record =
      ClientRecord(sink, state->table_, cfg, DerivePSKDirectionalBases(ClientAEADSeed(cfg.key)));
  if (!record) co_return Errorf("client early crypto setup failed: %w", record.error());
  const std::vector<uint8_t> payload = hello.EncodePayload();
  if (Error e = co_await WriteKIPMessage(**record, kKIPClientHello, payload))
    co_return Errorf("write early client hello failed: %w", e);
  // Taken after the write has finished, so it holds the complete message in its encoded form.
  state->request_payload_ = sink->Written();
  co_return state;
}

// The payload is taken by value and so lives in the coroutine while its reads are suspended.
conn::Task<Error> EarlyClientHandshake::ProcessResponse(std::vector<uint8_t> payload) {
  const std::string seed = ClientAEADSeed(cfg_.key);
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto source = std::make_shared<PayloadConn>(ex, payload);
  auto record = ClientRecord(source, table_, cfg_, DerivePSKDirectionalBases(seed));
  if (!record) co_return Errorf("client early crypto setup failed: %w", record.error());
  auto msg = co_await ReadKIPMessage(**record);
  if (!msg) co_return Errorf("read early server hello failed: %w", msg.error());
  if (msg->type != kKIPServerHello)
    co_return Errorf("unexpected early handshake message: %d", msg->type);
  auto server = DecodeKIPServerHelloPayload(msg->payload);
  if (!server) co_return Errorf("decode early server hello failed: %w", server.error());
  // Ties the reply to this request: a reply made for another hello carries another nonce and is
  // refused before any session key is derived.
  if (server->nonce != nonce_) co_return Error::New("early handshake nonce mismatch");
  auto secret = X25519SharedSecret(private_key_, server->server_pub);
  if (!secret) co_return Errorf("ecdh failed: %w", secret.error());
  session_ = DeriveSessionDirectionalBases(seed, *secret, nonce_);
  // Set last, so after a failed first response WrapConn still refuses to build a layer on an empty
  // session.
  ready_ = true;
  co_return Error{};
}

// Builds a new record layer with its own random starting position, independent of the one that
// carried the hello.
Result<conn::ConnPtr> EarlyClientHandshake::WrapConn(conn::ConnPtr tunnel) const {
  if (!ready_) return Error::New("early handshake not completed");
  auto record = ClientRecord(std::move(tunnel), table_, cfg_, session_);
  if (!record) return Errorf("setup client session crypto failed: %w", record.error());
  return conn::ConnPtr(*record);
}

// The callbacks share ownership of this object, so it outlives the caller's pointer for as long as
// one of them is held. shared_from_this needs an existing shared owner, which New provides.
std::shared_ptr<TunnelEarlyHandshake> EarlyClientHandshake::Hooks() {
  auto hooks = std::make_shared<TunnelEarlyHandshake>();
  hooks->request_payload = request_payload_;
  auto self = shared_from_this();
  hooks->handle_response = [self](std::vector<uint8_t> payload) {
    return self->ProcessResponse(std::move(payload));
  };
  hooks->ready = [self] { return self->Ready(); };
  hooks->wrap = [self](conn::ConnPtr tunnel) { return self->WrapConn(std::move(tunnel)); };
  return hooks;
}

Result<conn::ConnPtr> EarlyServerHandshake::WrapConn(conn::ConnPtr tunnel) const {
  auto record = ServerRecord(std::move(tunnel), table, cfg, session);
  if (!record) return Errorf("setup server session crypto failed: %w", record.error());
  return conn::ConnPtr(*record);
}

// Tries the candidate tables in their configured order and returns the first that yields a valid
// hello. If none does, the error of the first table is returned: with three tables, the errors of
// the second and third are dropped.
conn::Task<Result<EarlyServerHandshake>> ProcessEarlyClientPayload(conn::Executor ex,
                                                                   const ProtocolConfig& cfg,
                                                                   std::vector<uint8_t> payload) {
  if (payload.empty()) co_return Error::New("empty early payload");
  const std::vector<TablePtr> candidates = cfg.TableCandidates();
  if (candidates.empty()) co_return Error::New("no tables configured");
  Error first;
  for (const TablePtr& table : candidates) {
    auto processing = ProcessWithTable(ex, cfg, payload, table);
    auto processed = co_await std::move(processing);
    if (processed) co_return std::move(*processed);
    if (!first) first = processed.error();
  }
  co_return first;
}

namespace {

// Takes cfg by value because ProcessEarlyClientPayload gets it by reference: the copy in this
// coroutine has to last until that task is done.
conn::Task<Result<PreparedEarlyHandshake>> PrepareWith(ProtocolConfig cfg,
                                                       std::vector<uint8_t> payload) {
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto processing = ProcessEarlyClientPayload(ex, cfg, std::move(payload));
  auto state = co_await std::move(processing);
  if (!state) co_return state.error();
  // Shared with the wrap callback, which needs the session, table and configuration after this
  // coroutine has ended.
  auto held = std::make_shared<EarlyServerHandshake>(std::move(*state));
  PreparedEarlyHandshake prepared;
  prepared.response_payload = held->response_payload;
  prepared.user_hash = held->user_hash;
  prepared.wrap = [held](conn::ConnPtr tunnel) { return held->WrapConn(std::move(tunnel)); };
  co_return prepared;
}

}  // namespace

// The returned callback can be called repeatedly: each call hands PrepareWith its own copy of the
// configuration, so a running task does not depend on the callback staying alive.
PrepareEarlyHandshake ServerEarlyHandshake(ProtocolConfig cfg) {
  return [cfg = std::move(cfg)](std::vector<uint8_t> payload) {
    return PrepareWith(cfg, std::move(payload));
  };
}

}  // namespace tarsel::transport::sudoku
