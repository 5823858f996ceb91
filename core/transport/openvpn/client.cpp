/*
 * Runs the client side of an OpenVPN session over a PacketIO. New builds the packet mux and
 * control channel; Handshake then does the hard reset, TLS, the key method 2 exchange and the push
 * request, and installs the first data channel. From then on watchControl answers the server's
 * soft resets by running the same TLS epoch and key exchange again, while reads and writes pick
 * their key under data_lock_. A control failure or Close ends the run scope, closes the mux and
 * wakes those who wait.
 */
#include "transport/openvpn/client.h"

#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "common/net/conn/errors.h"
#include "component/ca/fingerprint.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "transport/openvpn/control_messages.h"
#include "transport/openvpn/control_protection.h"
#include "transport/openvpn/key_method2.h"
#include "transport/openvpn/lzo_framing.h"
#include "transport/openvpn/normalize.h"

namespace tarsel::transport::openvpn {
namespace {

namespace asio = boost::asio;
using context::cancel::Context;
using namespace std::chrono_literals;

constexpr uint8_t kPing[16] = {0x2A, 0x18, 0x7B, 0xF3, 0x64, 0x1E, 0xB4, 0xCB,
                               0x07, 0xED, 0x2D, 0x0A, 0x98, 0x1F, 0xC7, 0x48};
// Bounds the decrypted control text kept while a message is incomplete.
constexpr size_t kMaxTLSBuffer = 1048576;
constexpr size_t kTLSReadChunk = 4096;

// Stamps count from an hour before the process's first use, so none is ever zero.
const conn::Clock::time_point& StampBase() {
  static const conn::Clock::time_point base = conn::Clock::now() - 1h;
  return base;
}

const Error& ErrNotReady() {
  static const Error e = Error::New("openvpn data channel is not ready");
  return e;
}

// Checks the server's chain against the profile's CA only: the names in the certificate are
// never compared with the server's address, so the serverAuth usage is what keeps another
// client's certificate from posing as the server.
component::ca::ChainCheck ServerCertificateCheck(component::ca::CertPool roots) {
  // The pool is captured by value because the check runs later, during the TLS handshake.
  return [roots](const std::vector<X509*>& chain, const std::string&) -> Error {
    if (chain.empty()) return Error::New("openvpn server did not provide certificate");
    if (Error err = component::ca::VerifyChain(chain, roots.get(), "", nullptr, false)) return err;
    // X509_check_purpose has results other than 0 and 1, an error among them; 1 alone is a plain
    // yes.
    if (X509_check_purpose(chain[0], X509_PURPOSE_SSL_SERVER, 0) != 1)
      return Error::New("x509: certificate specifies an incompatible key usage");
    return {};
  };
}

// Names match exactly, and one that is not listed gets 16 bytes, the AES-128 length.
size_t CipherKeyLength(std::string_view cipher) {
  if (cipher == "AES-256-CBC" || cipher == "AES-256-GCM" || cipher == "CHACHA20-POLY1305")
    return 32;
  if (cipher == "AES-192-CBC" || cipher == "AES-192-GCM") return 24;
  return 16;
}

// A view without a copy: it is valid only until the buffer changes.
std::string_view AsText(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Until when an old key stays usable after `t`; the largest "tran-window" runs past the end of
// the clock's range, so the deadline stops at its end.
conn::Clock::time_point RetiringDeadline(conn::Clock::time_point t,
                                         std::chrono::nanoseconds window) {
  // Measured as the room left, because adding first could overflow.
  const auto room = conn::Clock::time_point::max() - t;
  if (window >= room) return conn::Clock::time_point::max();
  return t + std::chrono::duration_cast<conn::Clock::duration>(window);
}

// A time stamp of the control channel (wall clock) on the steady clock of the deadlines.
conn::Clock::time_point SteadyFromWall(std::chrono::system_clock::time_point wall) {
  // A packet stamped two seconds ago on the wall clock becomes steady now minus two seconds. A
  // wall clock set in between shifts the result by as much.
  return conn::Clock::now() +
         std::chrono::duration_cast<conn::Clock::duration>(wall - std::chrono::system_clock::now());
}

}  // namespace

conn::Task<void> SleepOnSteadyClock(std::chrono::nanoseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  // as_tuple turns a timer error into an ignored value, so a cancelled sleep returns normally and
  // the caller has to check why it woke.
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::span<const uint8_t> PingPayload() {
  return kPing;
}

bool IsPingPacket(std::span<const uint8_t> plaintext) {
  // The length is compared first, so memcmp has all 16 bytes to read.
  return plaintext.size() == sizeof(kPing) && std::memcmp(plaintext.data(), kPing, 16) == 0;
}

Result<std::shared_ptr<Client>> Client::New(const ClientConfig* config,
                                            std::shared_ptr<PacketIO> io) {
  if (config == nullptr) return Error::New("nil openvpn client config");
  if (!io) return Error::New("nil openvpn packet io");
  std::shared_ptr<const ControlCryptor> crypt;
  // One protection at most is used, in this order: tls-crypt-v2, tls-crypt, tls-auth. Either v2
  // field selects v2, so a profile with half of the pair does not fall through to another kind.
  // With no key at all crypt stays null.
  if (!config->TLSCryptV2Key.empty() || !config->TLSCryptV2WrappedKey.empty()) {
    auto c = TLSCryptV2::New(config->TLSCryptV2Key, config->TLSCryptV2WrappedKey);
    if (!c) return c.error();
    crypt = std::make_shared<TLSCryptV2>(std::move(*c));
  } else if (!config->TLSCryptKey.empty()) {
    auto c = TLSCrypt::New(config->TLSCryptKey, true);
    if (!c) return c.error();
    crypt = std::make_shared<TLSCrypt>(std::move(*c));
  } else if (!config->TLSAuthKey.empty()) {
    auto c = TLSAuth::New(config->TLSAuthKey, config->KeyDirection, config->Auth);
    if (!c) return c.error();
    crypt = std::make_shared<TLSAuth>(std::move(*c));
  }
  auto mux = PacketMux::New(std::move(io));
  auto control = ControlChannel::New(mux, crypt);
  if (!control) {
    // There is no Client yet whose destructor would close the mux.
    mux->Close();
    return control.error();
  }
  std::shared_ptr<Client> c(new Client(config, std::move(mux), std::move(*control)));
  // Started here and not in the constructor, because flushAcks calls shared_from_this, which needs
  // the shared pointer to exist. ACKs are already due during the handshake.
  asio::co_spawn(c->get_executor(), c->flushAcks(), asio::detached);
  return c;
}

Client::Client(const ClientConfig* config, std::shared_ptr<PacketMux> mux,
               std::unique_ptr<ControlChannel> control)
    : config_(config), mux_(std::move(mux)), control_(std::move(control)) {
  // The stream gets a bare pointer, so it must not be used once control_ is gone.
  control_conn_ = std::make_shared<ControlConn>(control_.get());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  run_ctx_ = ctx;
  cancel_ = cancel;
  auth_user_ = std::string(TrimSpace(config_->Username));
  auth_pass_ = config_->Password;
  // Both stamps start at construction, so the idle times make sense before any packet has passed.
  markSend();
  markReceive();
}

// Once flushAcks runs it holds a reference until the run scope ends, so dropping the outside
// pointers does not stop a client: Close does.
Client::~Client() {
  cancel_();
  mux_->Close();
}

// ---- start sequence ----

conn::Task<Result<PushReply>> Client::Handshake(ContextPtr ctx) {
  // The steps depend on each other: the server's reset must come before TLS starts, and TLS before
  // the key exchange. The coroutine holds its own reference for the whole run.
  auto keep = shared_from_this();
  if (Error err = co_await control_->SendReset(ctx)) co_return Errorf("send hard reset: %w", err);
  if (Error err = co_await waitServerReset(ctx)) co_return err;
  auto [scope, cancel_scope] = Context::WithCancel(ctx);
  struct EndScope {
    context::cancel::CancelFunc cancel;
    ~EndScope() { cancel(); }
  } end_scope{cancel_scope};
  std::function<void()> stop_retransmit = retransmitControl(scope);
  Error epoch = co_await startTLSEpoch(scope);
  // The text is a placeholder: a failed epoch gives its own error, a good one lets the exchange
  // replace it.
  Result<PushReply> reply = epoch ? epoch : Error::New("openvpn key exchange did not run");
  if (!epoch) {
    auto exchanged = co_await doKeyExchange(scope);
    reply = std::move(exchanged);
  }
  stop_retransmit();
  // The push exchange may have set a deadline, which would otherwise cut short the long wait in
  // watchControl.
  control_->SetDeadline(conn::kNoDeadline);
  if (!reply) {
    // When a resend fails it ends the scope with its own error, and the TLS or read error is just
    // the consequence, so the cause is reported. A plain cancellation says less than the reply's
    // error and is passed over.
    if (Error cause = scope->Err(); cause && !Is(cause, context::cancel::kCanceled))
      co_return cause;
    co_return reply.error();
  }
  // The exchange may have succeeded just as the caller's context or the transport ended.
  if (Error err = controlOperationError(scope)) co_return err;
  // Started last, because it reads the same control channel: earlier it could take packets the
  // handshake waits for.
  asio::co_spawn(get_executor(), watchControl(), asio::detached);
  co_return reply;
}

conn::Task<Error> Client::waitServerReset(ContextPtr ctx) {
  auto [scope, cancel_scope] = Context::WithCancel(ctx);
  struct EndScope {
    context::cancel::CancelFunc cancel;
    ~EndScope() { cancel(); }
  } end_scope{cancel_scope};
  // Shared with the detached resend coroutine, which may outlast this call.
  auto resent = std::make_shared<int>(0);
  // Stopped before the scope ends: a resend in the transport then finishes.
  struct StopResend {
    std::function<void()> stop;
    ~StopResend() { stop(); }
  } stop_resend{retransmitControl(scope, "retransmit hard reset", resent)};
  // Packets that are neither kind of server reset are skipped.
  for (;;) {
    auto packet = co_await control_->Read(scope);
    if (!packet) {
      if (!ctx->Err() && scope->Err()) co_return scope->Err();  // a resend failed
      Error why = ctx->Err() ? ctx->Err() : packet.error();
      co_return Errorf("read hard reset response after %d retransmits: %w", *resent, why);
    }
    if (packet->opcode == Opcode::kControlHardResetServerV1)
      co_return Error::New("openvpn server replied with unsupported key method 1 reset");
    if (packet->opcode == Opcode::kControlHardResetServerV2) co_return Error();
  }
}

// Resends unacknowledged control packets at an interval until the returned function is called.
// Over TCP the transport repeats lost bytes itself, so there the returned function does nothing
// and callers need no special case.
std::function<void()> Client::retransmitControl(ContextPtr scope, const char* what,
                                                std::shared_ptr<int> resent) {
  if (config_->Proto != "udp") return [] {};
  // A scope of its own, so that stopping the resends does not cancel the exchange running in the
  // parent.
  auto [child, cancel_child] = Context::WithCancel(scope);
  auto keep = shared_from_this();
  // The lambda captures nothing and takes its state as parameters: a coroutine copies parameters
  // into its frame, while captures would vanish with the temporary lambda.
  asio::co_spawn(
      get_executor(),
      [](std::shared_ptr<Client> self, ContextPtr scope, ContextPtr child, const char* what,
         std::shared_ptr<int> resent) -> conn::Task<void> {
        for (;;) {
          conn::Task<void> wait = self->sleep(self->timers.retransmit);
          co_await std::move(wait);
          // A stop during the sleep is noticed here, before anything is resent.
          if (child->Err()) co_return;
          Error err = co_await self->control_->RetransmitPending(child);
          if (!err) {
            if (resent) ++*resent;
            continue;
          }
          // An error after the stop comes from the stop itself. Any other ends the parent scope,
          // which makes the waiting handshake or read return with this cause.
          if (!child->Err()) scope->End(Errorf("%s: %w", what, err));
          co_return;
        }
      }(keep, scope, child, what, std::move(resent)),
      asio::detached);
  return [child = child] { child->End(ErrRetransmitterStopped()); };
}

Result<std::shared_ptr<component::ca::TLSConfig>> Client::tlsConfig() const {
  auto roots = component::ca::LoadCertificates(config_->CA);
  if (!roots || !*roots) return Error::New("parse openvpn ca certificate");
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->RootCAs = *roots;
  component::ca::Option opt;
  opt.TLSConfig = base;
  // The client certificate is used only with both parts present; one alone is ignored.
  if (!TrimSpace(config_->Cert).empty() && !TrimSpace(config_->Key).empty()) {
    opt.Certificate = config_->Cert;
    opt.PrivateKey = config_->Key;
  }
  auto cfg = component::ca::GetTLSConfig(opt);
  if (!cfg) {
    // The error blames the client's pair only if one was given.
    if (!opt.Certificate.empty()) return Errorf("parse client certificate/key: %w", cfg.error());
    return cfg.error();
  }
  (*cfg)->VerifyConnection = ServerCertificateCheck(*roots);
  return *cfg;
}

conn::Task<Error> Client::startTLSEpoch(ContextPtr ctx) {
  auto cfg = tlsConfig();
  if (!cfg) co_return cfg.error();
  // The old TLS connection goes before its stream is reset, since it runs on top of it.
  tls_.reset();
  control_conn_->Reset();
  // Zero means that the key exchange of this epoch has not got that far; applyAuthPendingTimeout
  // then counts from now.
  control_established_at_ = {};
  // Text left from the previous TLS session must not be parsed as the start of the new server
  // record.
  leftover_tls_.clear();
  auto tls = component::tls::Client(control_conn_, *cfg);
  if (!tls) co_return Errorf("openvpn tls handshake: %w", tls.error());
  tls_ = *tls;
  // Closing the control stream makes a blocked TLS handshake or read return at once.
  auto conn = control_conn_;
  // The close is posted so that it runs on the client's executor, wherever the context is ended.
  // The hook holds the stream itself and not the client.
  auto stop_hook =
      ctx->AfterFunc([conn, ex = get_executor()] { asio::post(ex, [conn] { conn->Close(); }); });
  Error err = co_await tls_->HandshakeContext(ctx);
  // Removed at once: the caller cancels its scope when the exchange is over, and the hook would
  // then close a stream the tunnel still needs.
  stop_hook();
  if (err) co_return Errorf("openvpn tls handshake: %w", err);
  // TLS payloads that were queued during the handshake go to the stream, where the next read finds
  // them.
  consumeQueuedControl();
  co_return Error();
}

void Client::consumeQueuedControl() {
  // ReadAll empties the queue, so packets with another opcode or no payload are dropped here.
  for (ControlPacket& p : control_->ReadAll())
    if (p.opcode == Opcode::kControlV1 && !p.payload.empty()) control_conn_->UnsafeFeed(p.payload);
}

// Appends one read of up to 4096 bytes to buf. Bytes that come together with an error are appended
// as well, so callers parse buf before they act on the error.
conn::Task<Error> Client::readTLS(std::vector<uint8_t>& buf) {
  std::vector<uint8_t> chunk(kTLSReadChunk);
  conn::IoResult r = co_await tls_->Read(chunk);
  // Checked before the append, so buf stays within the limit: 1046000 bytes held plus 4096 read is
  // refused.
  if (buf.size() + r.n > kMaxTLSBuffer)
    co_return Errorf("openvpn TLS control buffer exceeds %d bytes", kMaxTLSBuffer);
  buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(r.n));
  co_return r.err;
}

// Serves the first handshake and each rekey; push_ tells them apart, as it is empty until the
// first reply. The data channel is installed last, so a failure on the way leaves the earlier keys
// in place.
conn::Task<Result<PushReply>> Client::doKeyExchange(ContextPtr ctx) {
  // Only what the options string and peer info announce; the cipher really used is negotiated
  // below, after the push reply.
  const std::string cipher =
      config_->DataCiphers.empty() ? config_->Cipher : normalizeCipher(config_->DataCiphers[0]);
  auto record = NewClientKeyMethod2Record(
      InstallScriptOptionsString(config_->Proto, cipher, config_->Auth, config_->CompLZO),
      InstallScriptPeerInfo(cipher, config_->DataCiphers, config_->CompLZO, config_->PeerInfo),
      auth_user_, auth_pass_);
  if (!record) co_return record.error();
  auto wire = MarshalClient(&*record);
  if (!wire) co_return wire.error();
  conn::IoResult w = co_await tls_->Write(*wire);
  if (w.err) co_return Errorf("write key method 2 client record: %w", w.err);
  auto server = co_await readServerKeyMethod(ctx);
  if (!server) co_return server.error();
  // Each half comes from the side that made it. With the two session ids they must match the
  // server's inputs, or the keys would differ.
  KeySource2 sources;
  sources.Client = record->Sources.Client;
  sources.Server = server->Sources.Server;
  // 32 bytes per key, the longest length needed, because the cipher is not known yet; the keys are
  // cut to size below.
  auto material =
      DeriveClientKeyMaterial(32, sources, control_->LocalSessionID(), control_->RemoteSessionID());
  if (!material) co_return Errorf("derive data channel keys: %w", material.error());
  control_established_at_ = now();

  // A rekey does not ask again: it keeps the earlier options and takes in only what the server
  // sends unasked.
  if (push_) {
    if (Error err = co_await consumeRekeyPush(ctx)) co_return Errorf("consume rekey push: %w", err);
  } else {
    // The explicit length keeps the closing zero byte, which ends a control message: 12 characters
    // plus 1.
    static const std::string kPushRequest("PUSH_REQUEST\0", 13);
    w = co_await tls_->Write(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(kPushRequest.data()), kPushRequest.size()));
    if (w.err) co_return Errorf("write push request: %w", w.err);
    auto reply = co_await readPushReply(ctx);
    if (!reply) co_return reply.error();
    if (reply->Prefixes.empty())
      co_return Error::New("openvpn push reply missing ifconfig address");
    push_ = std::move(*reply);
  }
  // Negotiation works on a copy, so the profile's own values are there unchanged for the next
  // rekey.
  ClientConfig copy = *config_;
  auto negotiated = copy.NegotiateCipher(push_->DataCiphers, push_->Cipher);
  if (!negotiated) co_return Errorf("negotiate data cipher: %w", negotiated.error());
  negotiated_cipher_ = *negotiated;
  const size_t key_len = CipherKeyLength(negotiated_cipher_);
  // AES-128-GCM keeps the first 16 of the 32 bytes, AES-256-GCM all of them.
  material->SendCipherKey.resize(key_len);
  material->RecvCipherKey.resize(key_len);
  auto channel = DataChannel::New(&*material, negotiated_cipher_, config_->Auth, push_->PeerID,
                                  control_->KeyID());
  if (!channel) co_return channel.error();
  installDataChannel(std::shared_ptr<DataChannel>(std::move(*channel)));
  // Key id 0 is the first session; on a rekey consumeRekeyPush takes the token.
  if (!push_->AuthTokenPass.empty() && control_->KeyID() == 0) captureAuthToken(*push_);
  markSend();
  markReceive();
  co_return *push_;
}

conn::Task<Result<KeyMethod2Record>> Client::readServerKeyMethod(ContextPtr ctx) {
  // Text that an earlier read took too much of comes first, before anything new is read.
  std::vector<uint8_t> buf = std::move(leftover_tls_);
  leftover_tls_.clear();
  Error read_err;
  for (;;) {
    // A record known to be complete gets its final parse after the loop, where each error counts,
    // even one that means too short here.
    if (RecordComplete(buf).complete) break;
    auto parsed = ParseServerKeyMethod2RecordConsumed(buf);
    if (parsed) {
      // The server may send its push reply right behind the record; these bytes are kept for the
      // next reader.
      leftover_tls_.assign(buf.begin() + static_cast<ptrdiff_t>(parsed->consumed), buf.end());
      co_return std::move(parsed->record);
    }
    // Only these two errors can be cured by more bytes.
    if (!Is(parsed.error(), ErrKeyMethod2TooShort()) && !Is(parsed.error(), ErrStringTruncated()))
      co_return parsed.error();
    // Reported a round late, after the bytes that came with it were parsed.
    if (read_err) co_return Errorf("read key method 2 server record: %w", read_err);
    if (Error err = ctx->Err()) co_return err;
    read_err = co_await readTLS(buf);
    if (read_err && buf.size() >= kMaxTLSBuffer) co_return read_err;
  }
  auto parsed = ParseServerKeyMethod2RecordConsumed(buf);
  if (!parsed) co_return parsed.error();
  leftover_tls_.assign(buf.begin() + static_cast<ptrdiff_t>(parsed->consumed), buf.end());
  co_return std::move(parsed->record);
}

// Collects control text until a push reply is complete. A reply may come in several parts, and a
// request to wait for authentication may come before it; both are gathered in push_pending_.
conn::Task<Result<PushReply>> Client::readPushReply(ContextPtr ctx) {
  std::vector<uint8_t> buf = std::move(leftover_tls_);
  leftover_tls_.clear();
  std::optional<conn::Clock::time_point> continuation;
  Error read_err;
  for (;;) {
    // A refusal by the server ends the wait at once instead of running into a deadline.
    if (Error err = controlMessageError(AsText(buf))) co_return err;
    TakenPushReply taken = takePushReply(AsText(buf));
    if (taken.complete) {
      std::vector<uint8_t> rest(taken.rest.begin(), taken.rest.end());
      leftover_tls_ = std::move(rest);
      std::optional<PushReply> result = std::move(taken.reply);
      if (push_pending_) {
        // The earlier parts are the base and the last one is merged into them, which keeps the
        // order of arrival.
        result = mergePushReply(std::move(push_pending_), std::move(result));
        push_pending_.reset();
      }
      applyAuthPendingTimeout(&*result);
      co_return std::move(*result);
    }
    buf.assign(taken.rest.begin(), taken.rest.end());
    if (taken.reply) {
      push_pending_ = mergePushReply(std::move(push_pending_), taken.reply);
      applyAuthPendingTimeout(&*taken.reply);
      // Set at the first continued part only, so further parts cannot push the deadline on.
      if (taken.reply->PushContinuation == 2 && !continuation)
        continuation = rekeyWaitDeadline(now());
    }
    if (read_err) co_return Errorf("read push reply: %w", read_err);
    std::optional<conn::Clock::time_point> deadline = authPendingDeadline();
    // The earlier one wins: with 60 s left for authentication and 30 s for the continuation, the
    // read ends after 30 s. With neither, no deadline is set here.
    if (continuation && (!deadline || *continuation < *deadline)) deadline = continuation;
    if (deadline) control_->SetDeadline(*deadline);
    if (Error err = ctx->Err()) co_return err;
    read_err = co_await readTLS(buf);
  }
}

void Client::applyAuthPendingTimeout(PushReply* reply) {
  if (reply == nullptr || !pushHasAuthPending(reply)) return;
  // Counted from the start of the control session, on the client's clock.
  anchorAuthPendingDeadline(reply, control_established_at_ == conn::Clock::time_point{}
                                       ? now()
                                       : control_established_at_);
  const conn::Clock::time_point until = reply->authPendingUntil;
  {
    std::unique_lock lock(data_lock_);
    // If the current control key already has its data channel, the deadline applies now. Otherwise
    // it is parked under the key id until installDataChannel takes it over.
    if (data_ && data_->KeyID() == control_->KeyID()) {
      deferred_until_ = until;
    } else {
      pending_deferred_key_id_ = control_->KeyID();
      pending_deferred_until_ = until;
      pending_deferred_set_ = true;
    }
  }
  control_->SetDeadline(until);
}

std::optional<conn::Clock::time_point> Client::authPendingDeadline() const {
  std::shared_lock lock(data_lock_);
  // The parked deadline counts only for the current key id, so one left from an earlier session is
  // ignored.
  if (pending_deferred_set_ && pending_deferred_key_id_ == control_->KeyID())
    return pending_deferred_until_;
  if (data_ && data_->KeyID() == control_->KeyID() && deferred_until_ != conn::Clock::time_point{})
    return deferred_until_;
  return std::nullopt;
}

PushReadWindow Client::pushReadWindow() const {
  return PushReadWindow{.hard = rekeyWaitDeadline(now()), .slice = timers.push_slice};
}

// Gives the later of t plus the rekey timeout and the end of the old key: 30 s against an hour's
// window waits the hour. A timeout of zero or less stands for 30 s. It takes data_lock_ itself, so
// it must not be called with the lock held.
conn::Clock::time_point Client::rekeyWaitDeadline(conn::Clock::time_point t) const {
  const auto timeout = timers.rekey <= 0ns ? std::chrono::nanoseconds(30s) : timers.rekey;
  const auto d = t + std::chrono::duration_cast<conn::Clock::duration>(timeout);
  std::shared_lock lock(data_lock_);
  if (pending_retiring_expiry_ != conn::Clock::time_point{} && pending_retiring_expiry_ > d)
    return pending_retiring_expiry_;
  return d;
}

void Client::captureAuthToken(const PushReply& reply) {
  if (reply.AuthTokenPass.empty()) return;
  // The next key exchange sends the token in place of the password; the user name changes only if
  // the server gave one.
  auth_pass_ = reply.AuthTokenPass;
  if (!reply.AuthTokenUser.empty()) auth_user_ = reply.AuthTokenUser;
}

Error Client::controlOperationError(const ContextPtr& ctx) const {
  // The context goes first, since its cause says more than the closed transport that may follow
  // from it.
  if (Error err = ctx->Err()) return err;
  if (mux_->closed()) return Errorf("openvpn transport terminated: %w", mux_->terminalError());
  return {};
}

// Ends the client after a control error. The error is stored before the mux closes, so that a
// reader woken by the close finds it through LastRekeyError.
void Client::failControl(const Error& err) {
  {
    std::lock_guard lock(fatal_mu_);
    // The first failure is kept; later ones usually follow from it.
    if (!has_fatal_) fatal_ = err;
    has_fatal_ = true;
  }
  cancel_();
  mux_->Close();
  // Wakes flushAcks, and the next line wakes writers that wait for a late key; both then see the
  // ended run scope.
  control_->signalAck();
  data_changed_.Wake();
}

Error Client::LastRekeyError() const {
  std::lock_guard lock(fatal_mu_);
  return fatal_;
}

// Runs until Close or a control failure ends the run scope (both wake it).
conn::Task<void> Client::flushAcks() {
  auto self = shared_from_this();
  ContextPtr run = run_ctx_;
  for (;;) {
    co_await control_->WaitAckSignal();
    // Close and failControl signal too, so a wake does not always mean that an ACK is due.
    if (run->Err()) co_return;
    // One signal may stand for several ACKs, so this goes on until none is left.
    while (control_->PendingACKs() > 0) {
      Error err = co_await control_->SendAck(run);
      if (!err) continue;
      if (!run->Err()) failControl(Errorf("send openvpn control ACK: %w", err));
      co_return;
    }
  }
}

// ---- renegotiation ----

conn::Task<void> Client::watchControl() {
  // Waits for soft resets for as long as the client runs. It is the sole reader of the control
  // channel between exchanges, and each rekey runs inside it, so two never overlap.
  auto self = shared_from_this();
  ContextPtr run = run_ctx_;
  for (;;) {
    auto packet = co_await control_->waitForSoftReset(run);
    if (run->Err()) co_return;
    if (!packet) {
      // Not a failure: TLS data of the current session arrived without a soft reset. It is fed to
      // TLS and read as a push, and the wait goes on.
      if (Is(packet.error(), ErrParkedTLSControlPayload())) {
        consumeQueuedControl();
        Error err;
        if (push_) err = co_await consumeRekeyPush(run);
        control_->SetDeadline(conn::kNoDeadline);
        if (err && !run->Err()) {
          failControl(Errorf("consume parked rekey push: %w", err));
          co_return;
        }
        continue;
      }
      failControl(Errorf("wait for soft reset: %w", packet.error()));
      co_return;
    }
    // The time of arrival counts, so time the packet spent queued is taken off the old key's
    // window.
    const auto arrived = packet->received_at == std::chrono::system_clock::time_point{}
                             ? conn::Clock::now()
                             : SteadyFromWall(packet->received_at);
    const auto deadline = RetiringDeadline(arrived, config_->transitionWindow());
    {
      std::unique_lock lock(data_lock_);
      // From here until the new channel is installed, stalledLocked stops both directions once
      // this deadline has passed.
      pending_retiring_expiry_ = deadline;
      pending_outbound_start_ = arrived;
    }
    consumeQueuedControl();
    Error err = co_await renegotiate(std::move(*packet));
    if (err) {
      if (!run->Err()) failControl(Errorf("renegotiate: %w", err));
      co_return;
    }
  }
}

conn::Task<Error> Client::renegotiate(ControlPacket soft_reset) {
  // A child of the run scope, so Close and failControl end a rekey in progress.
  auto [scope, cancel_scope] = Context::WithCancel(run_ctx_);
  control_->SetDeadline(rekeyWaitDeadline(now()));
  // The new key id is adopted before anything is sent, since our soft reset belongs to the new
  // session. The server's reset was taken outside the usual reads, so it is marked as received and
  // its ACK queued by hand.
  control_->AdoptKeyID(soft_reset.key_id);
  control_->MarkReceived(soft_reset.message_id);
  control_->QueueAck(soft_reset.message_id);
  // Does nothing until a resend runs, so the call below fits both paths.
  std::function<void()> stop_retransmit = [] {};
  Error err;
  auto sent = co_await control_->Send(scope, Opcode::kControlSoftResetV1, {});
  if (!sent) {
    err = Errorf("send soft reset: %w", sent.error());
  } else {
    stop_retransmit = retransmitControl(scope);
    if (Error e = co_await startTLSEpoch(scope)) {
      err = Errorf("tls epoch handshake: %w", e);
    } else {
      auto exchanged = co_await doKeyExchange(scope);
      if (!exchanged) err = Errorf("rekey exchange: %w", exchanged.error());
    }
  }
  stop_retransmit();
  control_->SetDeadline(conn::kNoDeadline);
  // Read before cancel_scope, which sets an error itself and would make a successful rekey look
  // cancelled.
  Error cause = scope->Err();
  cancel_scope();
  if (err) {
    if (cause && !Is(cause, context::cancel::kCanceled)) co_return cause;
    co_return err;
  }
  if (cause) co_return cause;
  if (mux_->closed()) co_return Errorf("openvpn transport terminated: %w", mux_->terminalError());
  co_return Error();
}

// Takes in a push the server may send around a rekey. Sending none is normal, so the wait is short
// and its end is no error, unless a continued reply was left incomplete.
conn::Task<Error> Client::consumeRekeyPush(ContextPtr ctx) {
  // Changes go to a copy; an error leaves push_ as it was.
  std::optional<PushReply> base = push_;
  bool complete = false;
  std::optional<PushReply> found;
  Error result;
  // Taken once, so the hard end holds for all rounds together.
  const PushReadWindow window = pushReadWindow();
  for (;;) {
    if (Error err = controlMessageError(AsText(leftover_tls_))) {
      result = err;
      break;
    }
    TakenPushReply taken = takePushReply(AsText(leftover_tls_));
    std::vector<uint8_t> rest(taken.rest.begin(), taken.rest.end());
    if (taken.reply) {
      push_pending_ = mergePushReply(std::move(push_pending_), taken.reply);
      applyAuthPendingTimeout(&*taken.reply);
      push_continuation_pending_ = taken.reply->PushContinuation == 2;
    }
    leftover_tls_ = std::move(rest);
    if (taken.complete) {
      push_continuation_pending_ = false;
      complete = true;
      break;
    }
    // A short read for text the server sent with its soft reset; a continued reply is read
    // until it completes or the rekey wait ends.
    control_->SetReadDeadline(window.NextReadDeadline(now(), push_continuation_pending_));
    // Tells the window below whether this round brought anything.
    const size_t before = leftover_tls_.size();
    Error err = co_await readTLS(leftover_tls_);
    control_->SetReadDeadline(conn::kNoDeadline);
    // A timeout just means that this slice stayed silent; the window decides whether to go on.
    if (err && !Is(err, conn::kTimeout)) {
      result = err;
      break;
    }
    if (Error e = ctx->Err()) {
      result = e;
      break;
    }
    if (window.Done(now(), leftover_tls_.size() != before, push_continuation_pending_)) {
      if (push_continuation_pending_)
        result = Error::New("openvpn continued push reply incomplete");
      break;
    }
  }
  control_->SetDeadline(conn::kNoDeadline);
  if (result) co_return result;
  // Without a push reply in it, what was gathered is of no use later. Parts of a real reply stay
  // for the next call.
  if (!complete && push_pending_ && !push_pending_->HasPushReply) push_pending_.reset();
  if (complete && push_pending_) {
    base = mergePushReply(std::move(base), std::move(push_pending_));
    push_pending_.reset();
  }
  push_ = std::move(base);
  if (push_) captureAuthToken(*push_);
  co_return Error();
}

// ---- data path ----

void Client::installDataChannel(std::shared_ptr<DataChannel> channel) {
  // Makes channel the newest key and the previous one the retiring key. The whole change happens
  // under the exclusive lock, so readers and writers see either the old state or the new one.
  std::unique_lock lock(data_lock_);
  const auto t = now();
  std::shared_ptr<DataChannel> old = data_;
  retiring_ = old;
  data_ = channel;
  // Sending stays on the old key at first, because the server may not have the new one yet;
  // switchDueLocked decides when to move. The first channel is used at once.
  outbound_key_ = old ? old : channel;
  outbound_start_ = t;
  // After a soft reset the switch timer counts from its arrival, not from the end of the exchange.
  if (old && pending_outbound_start_ != conn::Clock::time_point{})
    outbound_start_ = pending_outbound_start_;
  pending_outbound_start_ = {};
  deferred_until_ = {};
  if (pending_deferred_set_ && pending_deferred_key_id_ == channel->KeyID())
    deferred_until_ = pending_deferred_until_;
  pending_deferred_set_ = false;
  pending_deferred_until_ = {};
  pending_deferred_key_id_ = 0;
  if (old && old->KeyID() != channel->KeyID()) data_by_key_[old->KeyID()] = old;
  data_by_key_[channel->KeyID()] = channel;
  if (old) {
    // The deadline set when the soft reset arrived wins, so a slow exchange does not lengthen the
    // old key's life.
    retiring_expiry_ = pending_retiring_expiry_ != conn::Clock::time_point{}
                           ? pending_retiring_expiry_
                           : RetiringDeadline(t, config_->transitionWindow());
  } else {
    retiring_expiry_ = {};
  }
  pending_retiring_expiry_ = {};
  // Only the new key and its predecessor stay: with 0 and 1 in the map, installing 2 leaves 1 and
  // 2, and packets under 0 are then refused.
  for (auto it = data_by_key_.begin(); it != data_by_key_.end();) {
    const uint8_t id = it->first;
    if (id != channel->KeyID() && !(old && id == old->KeyID()))
      it = data_by_key_.erase(it);
    else
      ++it;
  }
  data_changed_.Wake();
}

// True when the old key has run out before the new one came, so that neither may be used. The
// caller holds data_lock_, shared or exclusive.
bool Client::stalledLocked(conn::Clock::time_point t) const {
  return pending_retiring_expiry_ != conn::Clock::time_point{} && t > pending_retiring_expiry_;
}

bool Client::switchDueLocked(const DataChannel* candidate, conn::Clock::time_point t) const {
  if (candidate == data_.get()) return false;
  // The server has sent under the new key, so it can read it as well. The other two reasons go by
  // time alone: the switch timer ran out, or the old key expired.
  if (data_->PeerActive()) return true;
  if (t - outbound_start_ > timers.send_key_switch) return true;
  return candidate == retiring_.get() && retiring_expiry_ != conn::Clock::time_point{} &&
         t > retiring_expiry_;
}

conn::Task<Error> Client::WriteIPPacket(ContextPtr ctx, std::span<const uint8_t> packet) {
  co_return co_await writeDataPacket(std::move(ctx), packet, true);
}

conn::Task<Error> Client::WritePing(ContextPtr ctx) {
  // Pings go without LZO framing, in line with ReadIPPacket, which looks for a ping before it
  // decompresses.
  co_return co_await writeDataPacket(std::move(ctx), PingPayload(), false);
}

conn::Task<Error> Client::writeDataPacket(ContextPtr ctx, std::span<const uint8_t> payload,
                                          bool framed) {
  // The array lives in this coroutine's frame, so the spans stay valid while the write is awaited.
  const std::span<const uint8_t> one[] = {payload};
  const std::span<const std::span<const uint8_t>> batch(one);
  Error err = co_await writeDataPackets(std::move(ctx), batch, framed);
  co_return err;
}

conn::Task<Error> Client::writeDataPackets(ContextPtr ctx,
                                           std::span<const std::span<const uint8_t>> payloads,
                                           bool framed) {
  if (closed_ || run_ctx_->Err()) co_return conn::kClosed;
  // Held from sealing to writing, so packets leave in the order they were sealed. It also guards
  // framed_ and framed_views_, which are reused between calls.
  co_await write_sem_.Lock();
  struct Release {
    conn::AsyncMutex& m;
    ~Release() { m.Unlock(); }
  } release{write_sem_};
  if (framed && config_->CompLZO == "yes") {
    framed_.resize(payloads.size());
    framed_views_.resize(payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
      framed_[i] = lzo1xCompressSafe(payloads[i]);
      framed_views_[i] = framed_[i];
    }
    payloads = framed_views_;
  }
  std::vector<std::vector<uint8_t>> sealed;
  Error seal_err;
  // Each round ends in one of three ways: the packets are sealed, the choice of key has changed
  // and is made again, or the new key is late and the writer waits.
  for (;;) {
    if (run_ctx_->Err()) co_return conn::kClosed;
    if (Error err = ctx->Err()) co_return err;
    bool retry = false, stall = false;
    {
      std::shared_lock lock(data_lock_);
      if (!data_) co_return ErrNotReady();
      const auto t = now();
      if (stalledLocked(t)) {
        stall = true;
      } else {
        DataChannel* candidate = outbound_key_ ? outbound_key_.get() : data_.get();
        if (switchDueLocked(candidate, t)) {
          // A shared lock cannot be turned into an exclusive one. It is released first, so another
          // task may act in between and the condition is checked again below.
          lock.unlock();
          std::unique_lock w(data_lock_);
          if (outbound_key_ && outbound_key_ != data_ && switchDueLocked(outbound_key_.get(), t)) {
            outbound_key_ = data_;
            outbound_start_ = t;
          }
          retry = true;
        } else {
          auto it = data_by_key_.find(candidate->KeyID());
          // The key must still be the one registered under its id; a replaced channel means
          // choosing again.
          if (it == data_by_key_.end() || it->second.get() != candidate) {
            retry = true;
          } else {
            // The whole burst under one key; a packet that cannot be sealed ends it, those
            // before it still go.
            sealed.reserve(payloads.size());
            for (std::span<const uint8_t> payload : payloads) {
              Result<std::vector<uint8_t>> packet = candidate->Encrypt(payload);
              if (!packet) {
                seal_err = packet.error();
                break;
              }
              sealed.push_back(std::move(*packet));
            }
          }
        }
      }
    }
    if (retry) continue;
    if (stall) {
      // The new key is late: wait for it, woken by its installation or by the end.
      co_await data_changed_.Wait(conn::Clock::now() + 100ms);
      continue;
    }
    break;
  }
  if (!sealed.empty()) {
    conn::IoResult r = co_await mux_->WriteDataPackets(ctx, sealed);
    // Counts even if the write failed later on, as some packets did go out.
    if (r.n > 0) markSend();
    if (r.err) {
      // Once the client has ended, the transport's error is a result of that, so callers get the
      // plain closed error.
      if (run_ctx_->Err()) co_return conn::kClosed;
      co_return r.err;
    }
  }
  // Told only now, after the packets sealed before the failure were written.
  co_return seal_err;
}

Result<std::vector<uint8_t>> Client::decryptDataPacket(std::span<uint8_t> packet) {
  if (packet.empty()) return Error::New("empty openvpn data packet");
  std::shared_ptr<DataChannel> channel;
  Result<std::vector<uint8_t>> plain = ErrNotReady();
  {
    std::shared_lock lock(data_lock_);
    const auto t = now();
    if (stalledLocked(t))
      return Error::New("openvpn data packet after retiring deadline while rekey is in progress");
    // The low three bits hold the key id and the upper five the opcode: 0x4A & 7 gives key 2.
    const uint8_t key = packet[0] & 7;
    // The old key is refused after its window, unless the newest channel has the same id: the
    // packet then belongs to that one.
    if (retiring_ && retiring_->KeyID() == key && retiring_expiry_ != conn::Clock::time_point{} &&
        t > retiring_expiry_ && (!data_ || data_->KeyID() != key))
      return Error::New("openvpn data packet from expired retiring epoch");
    auto it = data_by_key_.find(key);
    if (it == data_by_key_.end()) return Error::New("openvpn data packet with unknown key id");
    channel = it->second;
    plain = channel->Decrypt(packet);
    // A packet that decrypts under the newest key proves that the server uses it, which lets
    // switchDueLocked move sending over. Failed packets prove nothing.
    if (plain && channel == data_) channel->MarkPeerActive();
  }
  return plain;
}

conn::Task<Result<std::vector<uint8_t>>> Client::ReadIPPacket(ContextPtr ctx) {
  for (;;) {
    auto packet = co_await mux_->ReadDataPacket(ctx);
    if (!packet) {
      // After a control failure the mux reports just that it is closed; the stored reason is
      // added, and the result still matches kClosed.
      if (Error fatal = LastRekeyError(); fatal && Is(packet.error(), conn::kClosed))
        co_return Errorf("%w: %v", conn::kClosed, fatal);
      co_return packet.error();
    }
    auto plain = decryptDataPacket(*packet);
    // A packet that cannot be decrypted is dropped and the tunnel goes on. It does not reach
    // markReceive, so stray packets cannot make a dead server look alive.
    if (!plain) continue;
    markReceive();
    // Pings refresh the receive stamp above but are not handed to the caller.
    if (IsPingPacket(*plain)) continue;
    if (config_->CompLZO == "yes" && !plain->empty()) {
      std::vector<uint8_t> scratch;
      auto d = lzo1xDecompressSafe(*plain, scratch);
      if (!d) co_return d.error();
      co_return std::vector<uint8_t>(d->begin(), d->end());
    }
    co_return std::move(*plain);
  }
}

// Gives two ids at most, since installDataChannel keeps no more than the newest key and the one
// before.
std::vector<uint8_t> Client::AcceptedKeyIDs() const {
  std::shared_lock lock(data_lock_);
  std::vector<uint8_t> out;
  for (const auto& [id, channel] : data_by_key_)
    out.push_back(id);
  return out;
}

int64_t Client::monoNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(conn::Clock::now() - StampBase())
      .count();
}

void Client::markSend() {
  // Relaxed order is enough: the stamp stands alone and no other data is read on the strength of
  // it.
  last_send_.store(monoNanos(), std::memory_order_relaxed);
}

void Client::markReceive() {
  last_receive_.store(monoNanos(), std::memory_order_relaxed);
}

std::chrono::nanoseconds Client::SinceSend() const {
  return std::chrono::nanoseconds(monoNanos() - lastSendNano());
}

std::chrono::nanoseconds Client::SinceReceive() const {
  return std::chrono::nanoseconds(monoNanos() - lastReceiveNano());
}

Error Client::Close() {
  // A second call does nothing, so the steps below run once.
  if (closed_) return {};
  closed_ = true;
  cancel_();
  mux_->Close();
  // Each remaining step wakes one kind of waiter: a TLS read on the control stream, flushAcks, and
  // writers waiting for a late key.
  control_conn_->Close();
  control_->signalAck();
  data_changed_.Wake();
  return {};
}

}  // namespace tarsel::transport::openvpn
