/*
 * Runs the life of one QUIC connection, client or server: setup, TLS handshake, key changes,
 * stream and datagram buffers, timers and closing. Client and Server build the transport
 * parameters, the TLS session, the Initial keys and the congestion controller, in that order.
 * ProcessTlsEvents then turns TLS output into handshake bytes and packet keys until
 * OnHandshakeComplete checks the peer's parameters and sets the state to established. Stream and
 * datagram calls only fill buffers, move limits and raise pending flags; they put nothing on the
 * wire themselves. Time is driven from outside: NextTimeout names the next moment of interest and
 * OnTimeout acts on it.
 */
#include "transport/quic/connection.h"

#include <openssl/rand.h>

#include <algorithm>

#include "transport/quic/transport_error.h"

namespace tarsel::transport::quic {

const Error ErrStreamLimit = Error::New("QUIC stream limit reached");
const Error ErrUnknownStream = Error::New("QUIC unknown stream");
const Error ErrIdleTimeout = Error::New("QUIC idle timeout");
const Error ErrDatagramsOff = Error::New("QUIC datagrams not supported by peer");

namespace {

// A length of zero gives an empty ID, which QUIC allows; OnHandshakeComplete then offers no spare
// ID either.
std::vector<uint8_t> RandomId(size_t n) {
  std::vector<uint8_t> id(n);
  if (n) RAND_bytes(id.data(), static_cast<int>(n));
  return id;
}

// 0-RTT and 1-RTT packets share one packet number space, so the early level falls into the default
// with the application level. ResendEarlyData therefore has to pick early packets out of the
// application space by their flag.
SpaceId SpaceOf(Level level) {
  switch (level) {
    case Level::kInitial:
      return kSpaceInitial;
    case Level::kHandshake:
      return kSpaceHandshake;
    default:
      return kSpaceApplication;
  }
}

// Maps the TLS 1.3 suite numbers to packet protection suites. Any other number gives nullopt,
// which both callers turn into a failed handshake.
std::optional<CipherSuite> QuicSuite(uint16_t tls_suite) {
  switch (tls_suite) {
    case 0x1301:
      return CipherSuite::kAes128GcmSha256;
    case 0x1302:
      return CipherSuite::kAes256GcmSha384;
    case 0x1303:
      return CipherSuite::kChacha20Poly1305Sha256;
    default:
      return std::nullopt;
  }
}

}  // namespace

// FindVersion finds nothing for an unknown version, while later code dereferences version_
// unchecked. Client and Server therefore test the version before they construct.
Connection::Connection(ConnectionConfig config, Perspective perspective)
    : config_(config),
      perspective_(perspective),
      version_(FindVersion(config.version)),
      mtu_(config.max_packet_size) {
  // The size the search starts from replaces the configured one, so the controller, built from
  // config_ later, and the search begin with the same packet size.
  config_.max_packet_size = mtu_.Current();
}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Client(ConnectionConfig config,
                                                       component::ca::TLSConfigPtr tls,
                                                       Clock::time_point now) {
  if (!FindVersion(config.version)) return ErrVersionNegotiation;
  std::unique_ptr<Connection> c(new Connection(config, Perspective::kClient));
  c->scid_ = RandomId(config.connection_id_length);
  // The first Destination Connection ID is random and at least 8 bytes long.
  c->dcid_ = RandomId(8);
  // Kept apart from dcid_ because the server must repeat this first ID in its transport
  // parameters; OnHandshakeComplete compares the two.
  c->original_dcid_ = c->dcid_;

  c->local_params_ = c->BaseParameters();
  c->local_params_.initial_source_connection_id = c->scid_;
  // The chosen version comes first, followed by the other one we speak: configured for version 1,
  // the list reads version 1, version 2.
  c->local_params_.version_information = VersionInformation{
      config.version, {config.version, config.version == kVersion1 ? kVersion2 : kVersion1}};
  // The limit on sending to an unproven address binds servers alone, so a client starts out
  // validated.
  c->address_validated_ = true;

  // The parameters are encoded into the session here, so a field set in local_params_ after this
  // call would not reach the server.
  auto session = NewClientTlsSession(std::move(tls), EncodeTransportParameters(c->local_params_),
                                     config.early_data, config.hello_proof);
  if (!session) return session.error();
  c->tls_ = std::move(*session);
  if (Error err = c->InstallInitialKeys(c->dcid_)) return err;
  c->cc_ = NewDefaultController(c->config_.max_packet_size);
  c->cc_->SetRTTStatsProvider(&c->rtt_);
  c->UpdateIdle(now);
  // Collects what the new session has already produced. With a resumable ticket this can also
  // install the 0-RTT write keys, so streams may be open for use when Client returns.
  if (Error err = c->ProcessTlsEvents()) return err;
  return c;
}

// Builds the server side from the header of the client's Initial packet. original_dcid is given
// only when that packet answers a Retry; it is then the ID the client used before the Retry, while
// header.dcid is the one the Retry handed out.
Result<std::unique_ptr<Connection>> Connection::Server(
    ConnectionConfig config, const ServerTls& tls, const PacketHeader& header,
    Clock::time_point now, std::optional<std::vector<uint8_t>> original_dcid) {
  if (!FindVersion(config.version)) return ErrVersionNegotiation;
  std::unique_ptr<Connection> c(new Connection(config, Perspective::kServer));
  c->scid_ = RandomId(config.connection_id_length);
  // The IDs swap roles: what the client calls its source is the destination of our packets.
  c->dcid_.assign(header.scid.begin(), header.scid.end());
  const std::vector<uint8_t> client_dcid(header.dcid.begin(), header.dcid.end());
  c->original_dcid_ = original_dcid ? *original_dcid : client_dcid;
  c->peer_cid_known_ = true;
  c->local_params_ = c->BaseParameters();
  c->local_params_.initial_source_connection_id = c->scid_;
  c->local_params_.original_destination_connection_id = c->original_dcid_;
  if (original_dcid) {
    // The client came back with our Retry's token: its address is proven, and the Retry's
    // Source Connection ID is the one it now sends to.
    c->retried_ = true;
    c->retry_scid_ = client_dcid;
    c->local_params_.retry_source_connection_id = client_dcid;
    c->address_validated_ = true;
  }
  component::tls::server::QuicServerConfig tls_config{
      tls.credential,  tls.alpn, EncodeTransportParameters(c->local_params_), tls.tickets, nullptr,
      tls.check_hello, tls.ech};
  if (config.early_data && tls.tickets) {
    // Early data was sent under the limits of the ticket's connection: taken only while ours
    // still allow all of it.
    tls_config.accept_early_data = [now = c->local_params_](std::span<const uint8_t> remembered) {
      // Remembered parameters that do not decode refuse the early data, not the connection. The
      // lambda holds its own copy of the limits and does not refer to the connection.
      auto params = DecodeTransportParameters(remembered, Perspective::kServer);
      return params && KeepsZeroRttLimits(*params, now);
    };
  }
  c->tls_ = NewServerTlsSession(std::move(tls_config));
  // After a Retry the client derives its Initial keys from the Retry's Source Connection ID, so
  // the ID on this packet is used here and not original_dcid_.
  if (Error err = c->InstallInitialKeys(client_dcid)) return err;
  c->cc_ = NewDefaultController(c->config_.max_packet_size);
  c->cc_->SetRTTStatsProvider(&c->rtt_);
  c->UpdateIdle(now);
  return c;
}

// The parameters both perspectives send alike; the callers add the connection IDs and version
// information. The limits promised here are the ones InstallInitialKeys records for enforcement,
// so the two must change together.
TransportParameters Connection::BaseParameters() const {
  TransportParameters p;
  p.max_idle_timeout_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(config_.idle_timeout).count());
  p.max_udp_payload_size = PathMtuSearch::kMaxPacketSize;
  p.initial_max_data = config_.connection_window;
  p.initial_max_stream_data_bidi_local = config_.stream_window;
  p.initial_max_stream_data_bidi_remote = config_.stream_window;
  p.initial_max_stream_data_uni = config_.stream_window;
  p.initial_max_streams_bidi = config_.max_streams_bidi;
  p.initial_max_streams_uni = config_.max_streams_uni;
  // Left out when the size is zero: an absent parameter tells the peer that we take no datagrams.
  if (config_.max_datagram_frame_size) p.max_datagram_frame_size = config_.max_datagram_frame_size;
  return p;
}

// Run once by both factories, it also sets the starting receive and stream limits. Our write keys
// are the peer's read keys, so the client and server secrets trade places with the perspective.
Error Connection::InstallInitialKeys(std::span<const uint8_t> client_dcid) {
  receive_limit_ = config_.connection_window;
  local_max_streams_[0] = config_.max_streams_bidi;
  local_max_streams_[1] = config_.max_streams_uni;
  // Both sides derive the Initial keys from the client's first Destination Connection ID.
  const InitialSecrets secrets = DeriveInitialSecrets(*version_, client_dcid);
  const bool client = perspective_ == Perspective::kClient;
  auto write =
      PacketProtection::New(CipherSuite::kAes128GcmSha256,
                            DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, *version_,
                                                    client ? secrets.client : secrets.server));
  auto read =
      PacketProtection::New(CipherSuite::kAes128GcmSha256,
                            DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, *version_,
                                                    client ? secrets.server : secrets.client));
  if (!write) return write.error();
  if (!read) return read.error();
  spaces_[kSpaceInitial].write = std::move(*write);
  spaces_[kSpaceInitial].read = std::move(*read);
  return {};
}

// Drains the events TLS has queued, in their order: handshake bytes go to the crypto stream of
// their level's space, secrets become packet keys. Early secrets take their own path because they
// depend on the early cipher suite and, for a client, on remembered limits. The completion check
// comes last, so all keys from this batch are installed before OnHandshakeComplete runs.
Error Connection::ProcessTlsEvents() {
  for (auto& event : tls_->TakeEvents()) {
    if (event.level == Level::kEarly && event.kind != TlsEvent::Kind::kSend) {
      if (Error err = InstallEarlyKeys(event.kind == TlsEvent::Kind::kReadSecret, event.data))
        return err;
      continue;
    }
    PacketSpace& space = spaces_[SpaceOf(event.level)];
    switch (event.kind) {
      case TlsEvent::Kind::kSend:
        space.crypto_send.Write(event.data);
        break;
      case TlsEvent::Kind::kReadSecret:
      case TlsEvent::Kind::kWriteSecret: {
        auto suite = QuicSuite(tls_->CipherSuiteId());
        if (!suite) return Error::New("QUIC handshake chose a suite QUIC cannot run");
        // Remembered for OpenApplication and KeysFor, which derive the keys of later phases with
        // the same suite.
        suite_ = *suite;
        const PacketKeyMaterial material = DerivePacketKeyMaterial(suite_, *version_, event.data);
        auto keys = PacketProtection::New(suite_, material);
        if (!keys) return keys.error();
        // Only application keys are updated later, so only their secrets and header protection
        // keys are kept. OpenApplication takes an empty read_secret to mean that no update is
        // possible yet.
        if (event.level == Level::kApplication) {
          const bool read = event.kind == TlsEvent::Kind::kReadSecret;
          (read ? app_keys_.read_secret : app_keys_.write_secret) = event.data;
          (read ? app_keys_.read_hp : app_keys_.write_hp) = material.hp;
        }
        (event.kind == TlsEvent::Kind::kReadSecret ? space.read : space.write) = std::move(*keys);
        break;
      }
      default:
        return Error::New("QUIC handshake fell back to TLS 1.2");
    }
  }
  // Covers a refusal that is known before the handshake ends. The change to kRejected keeps
  // OnHandshakeComplete, which looks for kOffered, from resending the same data again.
  if (early_ == EarlyData::kOffered && tls_->EarlyDataRefused()) {
    // Nothing more in 0-RTT: what it carried waits for the 1-RTT keys.
    early_write_.reset();
    early_ = EarlyData::kRejected;
    ResendEarlyData();
  }
  if (state_ == State::kHandshaking && tls_->Done()) return OnHandshakeComplete();
  return {};
}

// Replaces the controller on a live connection. The RTT source and a packet size the path search
// has already raised are handed over first, so the new controller does not count in smaller
// packets than we send.
void Connection::SetCongestionController(std::unique_ptr<CongestionController> controller) {
  controller->SetRTTStatsProvider(&rtt_);
  if (mtu_.Current() > config_.max_packet_size) controller->SetMaxDatagramSize(mtu_.Current());
  cc_ = std::move(controller);
}

void Connection::OnPeerAddressChanged() {
  // The new path may carry less than the old one: its packet size is found again.
  mtu_ = PathMtuSearch(config_.max_packet_size);
  // The fresh search has lost the peer's size limit. Before the handshake ends there is none to
  // restore; OnHandshakeComplete sets it then.
  if (state_ == State::kEstablished) mtu_.SetPeerLimit(peer_params_.max_udp_payload_size);
  std::array<uint8_t, 8> data;
  RAND_bytes(data.data(), static_cast<int>(data.size()));
  path_challenge_ = data;
  path_challenge_pending_ = true;
}

// Builds keys for one direction of a new key phase from that phase's secret and the header
// protection key saved at the handshake.
Result<PacketProtection> Connection::KeysFor(std::span<const uint8_t> secret,
                                             std::span<const uint8_t> hp) {
  PacketKeyMaterial material = DerivePacketKeyMaterial(suite_, *version_, secret);
  // Header protection keeps the first key across updates.
  material.hp.assign(hp.begin(), hp.end());
  return PacketProtection::New(suite_, material);
}

// Opens a 1-RTT packet and follows a key update by the peer. A phase bit that differs from ours is
// only a hint: the packet must open under the next keys before any state changes, so a flipped bit
// alone cannot move the connection to another phase.
Result<PacketProtection::Opened> Connection::OpenApplication(std::span<uint8_t> packet,
                                                             size_t pn_offset) {
  PacketSpace& space = spaces_[kSpaceApplication];
  // The key phase bit is under header protection: read it from an unmasked copy.
  const size_t peek = std::min(packet.size(), pn_offset + 4 + kHeaderProtectionSampleLength);
  std::vector<uint8_t> head(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(peek));
  if (auto n = space.read->RemoveHeaderProtection(head, pn_offset); !n) return n.error();
  const bool phase = (head[0] & 0x04) != 0;
  if (phase == app_keys_.phase || app_keys_.read_secret.empty())
    return space.read->Open(packet, pn_offset, space.largest_received);
  const auto next_read = NextKeyPhaseSecret(suite_, *version_, app_keys_.read_secret);
  auto next = KeysFor(next_read, app_keys_.read_hp);
  if (!next) return next.error();
  auto opened = next->Open(packet, pn_offset, space.largest_received);
  if (!opened) return opened.error();
  // The peer moved to the next phase: so do our reading and, in answer, our writing.
  const auto next_write = NextKeyPhaseSecret(suite_, *version_, app_keys_.write_secret);
  auto write = KeysFor(next_write, app_keys_.write_hp);
  if (!write) return write.error();
  // Everything that can fail is done by now. Keys, secrets and phase change together; a mix of old
  // and new would leave the two sides unable to read each other. The next update derives from the
  // secrets stored here.
  space.read = std::move(*next);
  space.write = std::move(*write);
  app_keys_.read_secret = next_read;
  app_keys_.write_secret = next_write;
  app_keys_.phase = phase;
  ++app_keys_.updates;
  return opened;
}

// A server receives the read secret and has thereby accepted 0-RTT; a client receives the write
// secret and has only offered it. The suite comes from the early session, as the handshake's own
// choice may not exist yet.
Error Connection::InstallEarlyKeys(bool read, std::span<const uint8_t> secret) {
  auto suite = QuicSuite(tls_->EarlyCipherSuiteId());
  if (!suite) return Error::New("QUIC handshake chose a suite QUIC cannot run");
  auto keys = PacketProtection::New(*suite, DerivePacketKeyMaterial(*suite, *version_, secret));
  if (!keys) return keys.error();
  if (read) {
    early_read_ = std::move(*keys);
    early_ = EarlyData::kAccepted;
    return {};
  }
  // Without the server's remembered limits there is nothing to send under: no 0-RTT.
  auto remembered = tls_->RememberedTransportParameters();
  // No error: without early_write_ OpenStream refuses until the handshake completes, and the
  // connection carries on as an ordinary 1-RTT one.
  if (!remembered) return {};
  auto params = DecodeTransportParameters(*remembered, Perspective::kServer);
  if (!params) return {};
  // The remembered limits stand in for the server's real ones until OnHandshakeComplete replaces
  // them. They are also kept unchanged to check that a server which took the data did not lower
  // them.
  remembered_params_ = ZeroRttLimits(*params);
  peer_params_ = *remembered_params_;
  peer_max_data_ = peer_params_.initial_max_data;
  peer_max_streams_[0] = peer_params_.initial_max_streams_bidi;
  peer_max_streams_[1] = peer_params_.initial_max_streams_uni;
  early_write_ = std::move(*keys);
  early_ = EarlyData::kOffered;
  return {};
}

// Treats each 0-RTT packet still on record as lost. Its size leaves the bytes in flight if it was
// counted there, and its contents go through OnItemLost; the record is then erased so that it
// cannot be counted a second time.
void Connection::ResendEarlyData() {
  PacketSpace& space = spaces_[kSpaceApplication];
  for (auto it = space.sent.begin(); it != space.sent.end();) {
    if (!it->second.early) {
      ++it;
      continue;
    }
    if (it->second.in_flight) bytes_in_flight_ -= it->second.size;
    for (const auto& item : it->second.items)
      OnItemLost(item);
    it = space.sent.erase(it);
  }
}

// Checks the peer's transport parameters, then applies them. Connection IDs, version and 0-RTT
// limits are tested before peer_params_ is replaced, and an error on the way leaves the state at
// handshaking.
Error Connection::OnHandshakeComplete() {
  auto encoded = tls_->PeerTransportParameters();
  if (!encoded) return Error::New("QUIC peer sent no transport parameters");
  const Perspective sender =
      perspective_ == Perspective::kClient ? Perspective::kServer : Perspective::kClient;
  auto params = DecodeTransportParameters(*encoded, sender);
  if (!params) return params.error();
  // The connection IDs the handshake authenticates must be the ones the packets used.
  if (params->initial_source_connection_id != dcid_) return ErrTransportParameter;
  if (perspective_ == Perspective::kClient) {
    if (params->original_destination_connection_id != original_dcid_) return ErrTransportParameter;
    // Both directions count: a Retry we saw must be confirmed with the same ID, and one the server
    // claims but we never saw is refused too.
    if (retried_ != params->retry_source_connection_id.has_value() ||
        (retried_ && *params->retry_source_connection_id != retry_scid_))
      return ErrTransportParameter;
  }
  if (perspective_ == Perspective::kClient && config_.after_version_negotiation) {
    // A version we prefer over the one we fell back to, which the server says it has, means
    // the Version Negotiation that made us fall back was forged.
    if (params->version_information) {
      for (uint32_t v : params->version_information->available_versions)
        if (v == kVersion2 && version_->version == kVersion1) return ErrVersionNegotiation;
    }
  }
  if (perspective_ == Perspective::kClient && early_ == EarlyData::kOffered) {
    // 1-RTT from now on. Taken 0-RTT data was sent under limits the server must still allow;
    // refused 0-RTT data goes out again.
    early_write_.reset();
    if (tls_->EarlyDataAccepted()) {
      if (!KeepsZeroRttLimits(*remembered_params_, *params))
        return Error::New("QUIC server took 0-RTT data and lowered its limits");
      early_ = EarlyData::kAccepted;
    } else {
      early_ = EarlyData::kRejected;
      ResendEarlyData();
    }
  }
  // params is moved from here, so later lines read peer_params_.
  peer_params_ = std::move(*params);
  mtu_.SetPeerLimit(peer_params_.max_udp_payload_size);
  peer_max_data_ = peer_params_.initial_max_data;
  peer_max_streams_[0] = peer_params_.initial_max_streams_bidi;
  peer_max_streams_[1] = peer_params_.initial_max_streams_uni;
  // Streams opened before the parameters were known (by the peer, or by us in 0-RTT) get
  // their send limits now.
  const bool client = perspective_ == Perspective::kClient;
  for (auto& [id, s] : streams_) {
    const bool local = IsClientInitiated(id) == client;
    if (IsUnidirectional(id)) {
      if (local) s.send_limit = peer_params_.initial_max_stream_data_uni;
      continue;
    }
    // Local and remote are named from the side that sent the parameters: a stream we opened is
    // remote to the peer, so its remote limit applies.
    s.send_limit = local ? peer_params_.initial_max_stream_data_bidi_remote
                         : peer_params_.initial_max_stream_data_bidi_local;
  }
  state_ = State::kEstablished;
  // One spare connection ID, so that the peer can move to another path under a fresh one.
  if (!scid_.empty()) {
    spare_cids_.push_back(RandomId(scid_.size()));
    RAND_bytes(new_cid_token_.data(), static_cast<int>(new_cid_token_.size()));
    new_cid_pending_ = true;
  }
  if (perspective_ == Perspective::kServer) {
    // A server's handshake is confirmed once complete; the client learns it from
    // HANDSHAKE_DONE.
    handshake_confirmed_ = true;
    handshake_done_pending_ = true;
    DiscardSpace(kSpaceHandshake);
  }
  return {};
}

// The shorter of both sides' timeouts, where zero on one side leaves the choice to the other. With
// 30 s here, 10 s at the peer and a probe timeout of 4 s, the peer's 10 s is chosen and then
// raised to 12 s.
Duration Connection::IdleTimeout() const {
  Duration idle = config_.idle_timeout;
  if (peer_params_.max_idle_timeout_ms) {
    const Duration peer = std::chrono::milliseconds(peer_params_.max_idle_timeout_ms);
    if (idle == Duration::zero() || peer < idle) idle = peer;
  }
  // Never shorter than three probe time-outs, so that a lost packet does not end it.
  return std::max(idle, 3 * rtt_.ProbeTimeout());
}

// Closes with a transport error. The frame type is filled in afterwards because Close creates the
// frame; the state test up front keeps a late failure from altering the frame of an earlier close.
void Connection::Fail(TransportErrorCode code, const Error& err, uint64_t frame_type) {
  if (state_ >= State::kClosing) return;
  Close(static_cast<uint64_t>(code), err.text(), false);
  if (close_frame_) close_frame_->frame_type = frame_type;
}

// The first close wins; later calls change nothing. The connection stays in the closing state for
// three probe timeouts, after which OnTimeout ends it. The tests against kClosing rely on the
// states being declared in order of progress.
void Connection::Close(uint64_t code, std::string reason, bool application) {
  if (state_ >= State::kClosing) return;
  // Copied before reason is moved into close_ below.
  close_reason_.assign(reason.begin(), reason.end());
  ConnectionCloseFrame frame{};
  frame.application = application;
  frame.error_code = code;
  close_frame_ = frame;
  close_frame_pending_ = true;
  close_ = CloseInfo{false, application, code, std::move(reason), false};
  state_ = State::kClosing;
  closing_deadline_ = Clock::now() + 3 * rtt_.ProbeTimeout();
}

void Connection::EnterClosed(CloseInfo info) {
  // A cause recorded earlier is kept. OnTimeout passes an empty one when the closing period ends,
  // and the reason given to Close survives it.
  if (!close_) close_ = std::move(info);
  state_ = State::kClosed;
}

// The earliest moment at which something is due; a closed connection gives the maximum, meaning no
// timer. While closing or draining, only the closing deadline counts, so loss, keep-alive and
// pacing no longer wake the connection.
Clock::time_point Connection::NextTimeout() const {
  if (state_ == State::kClosed) return Clock::time_point::max();
  // Nothing is acknowledged or resent before the ClientHello check took the client.
  if (!tls_->MaySend()) return idle_deadline_;
  if (state_ == State::kClosing || state_ == State::kDraining) return closing_deadline_;
  Clock::time_point t = idle_deadline_;
  if (auto loss = LossTimeout()) t = std::min(t, *loss);
  for (const auto& space : spaces_)
    if (!space.discarded && space.ack_pending && space.unacked_eliciting > 0)
      t = std::min(t, space.ack_deadline);
  if (KeepAliveDue()) t = std::min(t, last_activity_ + config_.keep_alive);
  // At least the pacer's own shortest wait after the refusal, so a controller whose pacer
  // counts a smaller packet than the connection sends cannot spin the timer.
  if (paced_out_at_) {
    t = std::min(t, std::max(cc_->TimeUntilSend(bytes_in_flight_),
                             *paced_out_at_ + std::chrono::milliseconds(1)));
  }
  return t;
}

// May be called early: each action checks its own deadline against now. Idle expiry comes before
// loss handling, so a connection that has timed out does no more recovery work. Wake-ups for
// acknowledgements or pacing change nothing here.
void Connection::OnTimeout(Clock::time_point now) {
  if (state_ == State::kClosed) return;
  if (state_ == State::kClosing || state_ == State::kDraining) {
    if (now >= closing_deadline_) EnterClosed({});
    return;
  }
  if (now >= idle_deadline_) {
    EnterClosed(CloseInfo{false, false, 0, ErrIdleTimeout.text(), true});
    return;
  }
  if (auto loss = LossTimeout(); loss && now >= *loss) OnLossTimeout(now);
  if (KeepAliveDue() && now >= last_activity_ + config_.keep_alive) {
    // While the flag is set KeepAliveDue is false, so NextTimeout does not keep returning the same
    // expired moment.
    keep_alive_pending_ = true;
    last_activity_ = now;
  }
}

bool Connection::KeepAliveDue() const {
  return config_.keep_alive > Duration::zero() && state_ == State::kEstablished &&
         !keep_alive_pending_;
}

// Creates the stream's state with directions and limits. A unidirectional stream is sendable only
// for the side that opened it. Before the peer's parameters arrive the send limit may be
// provisional; OnHandshakeComplete sets it again for the streams that can send.
Stream& Connection::NewStream(uint64_t id) {
  Stream& s = streams_[id];
  s.id = id;
  const bool local = IsClientInitiated(id) == (perspective_ == Perspective::kClient);
  const bool uni = IsUnidirectional(id);
  s.can_send = !uni || local;
  s.can_receive = !uni || !local;
  s.receive_window = config_.stream_window;
  s.receive_limit = config_.stream_window;
  if (uni)
    s.send_limit = peer_params_.initial_max_stream_data_uni;
  else if (local)
    s.send_limit = peer_params_.initial_max_stream_data_bidi_remote;
  else
    s.send_limit = peer_params_.initial_max_stream_data_bidi_local;
  return s;
}

Stream* Connection::FindStream(uint64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

// Finds the stream a peer's frame refers to, opening it if need be. There are three outcomes: a
// stream, a null pointer for one that is closed and forgotten, which callers must expect, or an
// error for an ID beyond what was opened or allowed.
Result<Stream*> Connection::PeerStream(uint64_t id) {
  if (Stream* s = FindStream(id)) return s;
  const bool local = IsClientInitiated(id) == (perspective_ == Perspective::kClient);
  const int kind = IsUnidirectional(id) ? 1 : 0;
  // The low two bits of an ID hold initiator and direction, the rest counts within that kind. ID 9
  // is binary 1001: the third bidirectional stream opened by a server, index 2. If it arrives
  // first, the loop below opens 1, 5 and 9.
  const uint64_t index = id >> 2;
  if (local) {
    // One of ours that is gone already, or never opened.
    if (index >= next_stream_[kind]) return ErrStreamLimit;
    return nullptr;
  }
  if (index >= local_max_streams_[kind]) return ErrStreamLimit;
  if (index < peer_streams_[kind]) return nullptr;  // closed and forgotten
  // Opening a stream opens every lower-numbered one of its kind.
  for (uint64_t i = peer_streams_[kind]; i <= index; ++i) {
    const uint64_t sid = (i << 2) | (id & 3);
    NewStream(sid);
    readable_.insert(sid);
  }
  peer_streams_[kind] = index + 1;
  return FindStream(id);
}

// Drops a stream once both directions are done, no frame for it is pending and no received data is
// left unread. Called too soon it does nothing, so it may be tried after any step that could
// finish a stream. Pointers to the stream are invalid once it is erased.
void Connection::MaybeForgetStream(uint64_t id) {
  Stream* s = FindStream(id);
  if (!s || !s->SendDone() || !s->ReceiveDone() || s->reset_pending || s->stop_sending_pending ||
      s->max_stream_data_pending)
    return;
  if (s->can_receive && !s->reset_received && s->receive.Readable() > 0) return;
  const bool local = IsClientInitiated(id) == (perspective_ == Perspective::kClient);
  if (!local) {
    // A finished peer stream makes room for another one.
    const int kind = IsUnidirectional(id) ? 1 : 0;
    ++peer_streams_closed_[kind];
    const uint64_t target =
        peer_streams_closed_[kind] + (kind ? config_.max_streams_uni : config_.max_streams_bidi);
    // New room is announced in batches of half the configured maximum. With a maximum and current
    // limit of 100, the 49th closed stream gives 149 and sends nothing; the 50th gives 150, which
    // becomes the new limit.
    if (target >= local_max_streams_[kind] +
                      (kind ? config_.max_streams_uni : config_.max_streams_bidi) / 2) {
      local_max_streams_[kind] = target;
      max_streams_pending_[kind] = true;
    }
  }
  streams_.erase(id);
  early_streams_.erase(id);
}

// Works once established, or during the handshake when a client holds 0-RTT write keys; the peer's
// limits are then the remembered ones.
Result<uint64_t> Connection::OpenStream(bool bidirectional) {
  const bool early = state_ == State::kHandshaking && early_write_.has_value();
  if (state_ != State::kEstablished && !early) return Error::New("QUIC connection not established");
  const int kind = bidirectional ? 0 : 1;
  if (next_stream_[kind] >= peer_max_streams_[kind]) return ErrStreamLimit;
  // A client's third unidirectional stream has index 2: 2 shifted by two is 8, plus 2 for the
  // direction, which makes ID 10.
  const uint64_t id = (next_stream_[kind]++ << 2) | (bidirectional ? 0 : 2) |
                      (perspective_ == Perspective::kServer ? 1 : 0);
  NewStream(id);
  return id;
}

// Hands the data to the send buffer without looking at the peer's flow control limit, so callers
// that must bound memory should watch StreamBuffered. Empty data with fin set just ends the
// stream.
Error Connection::StreamWrite(uint64_t id, std::span<const uint8_t> data, bool fin) {
  Stream* s = FindStream(id);
  if (!s || !s->can_send) return ErrUnknownStream;
  if (s->reset_sent)
    return Error::New("QUIC stream reset (code " + std::to_string(*s->reset_sent) + ")");
  if (s->send.Finished()) return Error::New("QUIC stream closed for writing");
  s->send.Write(data);
  if (fin) s->send.Finish();
  return {};
}

size_t Connection::StreamBuffered(uint64_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? 0 : it->second.send.Held();
}

// Bytes written beyond the send offset. An unknown stream also gives zero, so zero does not prove
// that the stream exists.
size_t Connection::StreamUnsent(uint64_t id) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  const SendBuffer& send = it->second.send;
  return static_cast<size_t>(send.Written() - send.SentOffset());
}

// Reads what is available and returns credit to the peer for the stream and the connection. Zero
// bytes without fin means nothing to read now; a server gets that answer throughout the handshake,
// even if 0-RTT data is waiting.
Result<size_t> Connection::StreamRead(uint64_t id, std::span<uint8_t> out, bool* fin) {
  Stream* s = FindStream(id);
  if (!s || !s->can_receive) return ErrUnknownStream;
  if (perspective_ == Perspective::kServer && state_ == State::kHandshaking) {
    if (fin) *fin = false;
    return size_t{0};
  }
  if (s->reset_received)
    return Error::New("QUIC stream reset by peer (code " + std::to_string(*s->reset_received) +
                      ")");
  const size_t n = s->receive.Read(out);
  data_read_ += n;
  if (fin) *fin = s->receive.Finished();
  // Credit goes back once half of a window has been read.
  if (!s->receive.FinalSize() &&
      s->receive_limit - s->receive.ReadOffset() < s->receive_window / 2) {
    s->receive_limit = s->receive.ReadOffset() + s->receive_window;
    s->max_stream_data_pending = true;
  }
  // The same rule over all streams together. It applies even to a stream whose final size is
  // known, because its bytes used up connection credit as well.
  if (receive_limit_ - data_read_ < config_.connection_window / 2) {
    receive_limit_ = data_read_ + config_.connection_window;
    max_data_pending_ = true;
  }
  // Must stay last: it may erase the stream that s points to.
  if (s->receive.Finished()) MaybeForgetStream(id);
  return n;
}

// Abandons the sending side. From here on StreamWrite fails with this code; a second reset, or one
// after the peer has acknowledged everything, is ignored.
void Connection::StreamReset(uint64_t id, uint64_t code) {
  Stream* s = FindStream(id);
  if (!s || !s->can_send || s->reset_sent || s->send.AllAcked()) return;
  s->reset_sent = code;
  s->reset_pending = true;
}

// Asks the peer to stop sending. Pointless once receiving is done, so it is dropped then; until
// the request goes out, the pending code keeps MaybeForgetStream from erasing the stream.
void Connection::StreamStopSending(uint64_t id, uint64_t code) {
  Stream* s = FindStream(id);
  if (!s || !s->can_receive || s->ReceiveDone()) return;
  s->stop_sending_pending = code;
}

namespace {
// A DATAGRAM frame with a length: type byte and a length of up to two bytes.
constexpr size_t kDatagramFrameOverhead = 3;
}  // namespace

// The largest payload that fits both one packet and the peer's frame limit; zero while datagrams
// cannot be sent. The packet loses a flags byte, the connection ID, a packet number taken at its
// longest of four bytes, the tag and the frame header: 1252 bytes with an 8-byte ID and a 16-byte
// tag leave 1220.
size_t Connection::MaxDatagramPayload() const {
  if (state_ != State::kEstablished || !peer_params_.max_datagram_frame_size) return 0;
  const size_t packet_room =
      mtu_.Current() - (1 + dcid_.size() + 4) - kAeadTagLength - kDatagramFrameOverhead;
  const uint64_t frame_room = *peer_params_.max_datagram_frame_size;
  // The peer's limit covers the whole frame, type and length included. The comparison keeps the
  // unsigned subtraction from wrapping when the limit is 3 or less.
  const size_t peer_room = frame_room > kDatagramFrameOverhead
                               ? static_cast<size_t>(frame_room - kDatagramFrameOverhead)
                               : 0;
  return std::min(packet_room, peer_room);
}

Error Connection::SendDatagram(std::span<const uint8_t> payload) {
  if (state_ != State::kEstablished) return Error::New("QUIC connection not established");
  if (!peer_params_.max_datagram_frame_size) return ErrDatagramsOff;
  const size_t max = MaxDatagramPayload();
  if (payload.size() > max)
    return Error::New("QUIC datagram too large (max " + std::to_string(max) + ")");
  // With the queue full the datagram is dropped and the call still succeeds. Datagrams carry no
  // delivery promise, so an empty error does not mean that it was queued.
  if (datagrams_out_.size() < kDatagramQueue)
    datagrams_out_.emplace_back(payload.begin(), payload.end());
  return {};
}

// Moves the payloads out and empties the queue, so each datagram is handed over once.
std::vector<std::vector<uint8_t>> Connection::TakeDatagrams() {
  std::vector<std::vector<uint8_t>> out(std::make_move_iterator(datagrams_in_.begin()),
                                        std::make_move_iterator(datagrams_in_.end()));
  datagrams_in_.clear();
  return out;
}

// Hands over the IDs of streams marked readable and clears the marks. During a server's handshake
// the marks stay in place, so streams opened by 0-RTT are reported by the first call after it
// completes.
std::vector<uint64_t> Connection::TakeReadableStreams() {
  // What 0-RTT brought waits for the handshake: the client may not be who it claims yet.
  if (perspective_ == Perspective::kServer && state_ == State::kHandshaking) return {};
  std::vector<uint64_t> out(readable_.begin(), readable_.end());
  readable_.clear();
  return out;
}

}  // namespace tarsel::transport::quic
