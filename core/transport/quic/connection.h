#pragma once
// A QUIC connection as a state machine without I/O: datagrams go in with Receive, come out of
// Send, and the caller runs a timer to NextTimeout. The driver (client.h) does the sockets.
// Handshake through a TlsSession, bidirectional and unidirectional streams with flow
// control, acknowledgements, loss detection with retransmission and probe time-outs, a
// congestion controller, idle time-out and CONNECTION_CLOSE.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "component/quic_wire/version.h"
#include "transport/quic/congestion.h"
#include "transport/quic/frame.h"
#include "transport/quic/packet_header.h"
#include "transport/quic/packet_space.h"
#include "transport/quic/path_mtu.h"
#include "transport/quic/refused_clients.h"
#include "transport/quic/stream.h"
#include "transport/quic/tls_session.h"
#include "transport/quic/transport_error.h"
#include "transport/quic/transport_parameters.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;

struct ConnectionConfig {
  uint32_t version = kVersion1;
  // Set when this connection follows a server's Version Negotiation: the server's version
  // information is then checked for a downgrade.
  bool after_version_negotiation = false;
  // The connection IDs this side issues (0-20 bytes).
  size_t connection_id_length = 8;
  // The UDP payload size of our packets (the P of the engine's QUIC settings), brought within
  // 1200-1452; path-MTU discovery raises it once the handshake is confirmed.
  size_t max_packet_size = 1280;
  Duration idle_timeout = std::chrono::seconds(30);
  // A PING goes out after this long without ack-eliciting traffic; 0 sends none.
  Duration keep_alive{0};
  uint64_t connection_window = 16 << 20;
  uint64_t stream_window = 8 << 20;
  uint64_t max_streams_bidi = 100;
  uint64_t max_streams_uni = 100;
  // The largest DATAGRAM frame this side takes; 0 turns datagrams off.
  uint64_t max_datagram_frame_size = 0;
  // 0-RTT, which an attacker can replay. A client sends stream data before the handshake is
  // done when a stored session allows it (resent as 1-RTT if the server refuses it); a server
  // takes such data, marks its streams (StreamHasEarlyData) and hands them out only once the
  // handshake is done.
  bool early_data = false;
  // A client that proves a user inside its ClientHello (JLS); null: a plain handshake.
  std::shared_ptr<const HelloProof> hello_proof;
};

// Why the connection ended: who closed it, the code and the reason.
struct CloseInfo {
  bool by_peer = false;
  bool application = false;
  uint64_t code = 0;
  std::string reason;
  bool idle = false;
};

extern const Error ErrStreamLimit;    // "QUIC stream limit reached"
extern const Error ErrUnknownStream;  // "QUIC unknown stream"
extern const Error ErrIdleTimeout;    // "QUIC idle timeout"
extern const Error ErrDatagramsOff;   // "QUIC datagrams not supported by peer"

class Connection {
 public:
  enum class State { kHandshaking, kEstablished, kClosing, kDraining, kClosed };

  // A client connection to a server; the first Send carries its Initial.
  static Result<std::unique_ptr<Connection>> Client(ConnectionConfig config,
                                                    component::ca::TLSConfigPtr tls,
                                                    Clock::time_point now);
  // A server connection for the client whose first Initial packet has `header`; that
  // datagram is then passed to Receive.
  struct ServerTls {
    component::tls::server::Credential credential;
    std::vector<std::string> alpn;
    // Null: no session tickets, no resumption and no 0-RTT.
    std::shared_ptr<component::tls::server::SessionTickets> tickets = nullptr;
    // Null: every client is answered. Otherwise the ClientHello decides before anything is
    // sent; a refused client's connection closes without a packet (Refused).
    std::function<component::tls::server::HelloCheck(const component::tls::server::ClientHelloInfo&,
                                                     const std::vector<uint8_t>&)>
        check_hello = nullptr;
    // Null: refused clients are dropped.
    std::shared_ptr<RefusedClients> refused_clients = nullptr;
    // Null: no ECH. Otherwise the keys each handshake answers ECH with.
    std::function<component::tls::server::EchServerKeys()> ech = nullptr;
  };
  // After a Retry, `original_dcid` is the client's first Destination Connection ID (from the
  // token) and the client's address counts as proven.
  static Result<std::unique_ptr<Connection>> Server(
      ConnectionConfig config, const ServerTls& tls, const PacketHeader& header,
      Clock::time_point now, std::optional<std::vector<uint8_t>> original_dcid = std::nullopt);
  ~Connection();

  // The connection IDs the peer sends to: ours, and for a server also the client's first
  // Destination Connection ID until the handshake is done.
  const std::vector<uint8_t>& SourceConnectionId() const { return scid_; }
  const std::vector<uint8_t>& OriginalDestinationConnectionId() const { return original_dcid_; }

  // One received datagram (changed in place while its packets are opened).
  // Returns how many of its packets were authentic and processed.
  size_t Receive(std::span<uint8_t> datagram, Clock::time_point now);
  // The peer's packets now come from another address (a NAT rebinding or a migration): the
  // new path is challenged, and its packet size found anew.
  void OnPeerAddressChanged();
  // Connection IDs issued beyond the first one, which the peer may switch to at any time.
  const std::vector<std::vector<uint8_t>>& SpareConnectionIds() const { return spare_cids_; }
  // The next datagram to send now, or empty when nothing may go out.
  std::vector<uint8_t> Send(Clock::time_point now);
  // When OnTimeout must run (loss detection, acknowledgement delay, idle, closing).
  Clock::time_point NextTimeout() const;
  void OnTimeout(Clock::time_point now);

  State GetState() const { return state_; }
  bool IsClient() const { return perspective_ == Perspective::kClient; }
  bool HandshakeDone() const { return state_ != State::kHandshaking && tls_->Done(); }
  const std::optional<CloseInfo>& Closed() const { return close_; }
  // A server whose ClientHello check refused the client: closed, and nothing was sent.
  bool Refused() const { return tls_->Refused(); }
  // A server whose ClientHello check has not decided yet.
  bool AwaitingHelloCheck() const { return !IsClient() && !tls_->MaySend() && !tls_->Refused(); }
  // The user the handshake proved (JLS); empty for none.
  std::string PeerUser() const { return tls_->PeerUser(); }
  std::string Alpn() const { return tls_->Alpn(); }
  // The TLS exporter of the connection's handshake (both ends derive the same bytes).
  Result<std::vector<uint8_t>> ExportKeyingMaterial(std::string_view label,
                                                    std::span<const uint8_t> context,
                                                    size_t length) const {
    return tls_->ExportKeyingMaterial(label, context, length);
  }
  const TransportParameters& PeerParameters() const { return peer_params_; }
  const RttStats& Rtt() const { return rtt_; }
  uint64_t LostPackets() const { return lost_packets_; }
  // Packets sent in all packet number spaces.
  uint64_t SentPackets() const {
    uint64_t n = 0;
    for (const auto& space : spaces_)
      n += space.next_packet_number;
    return n;
  }
  // How many times the peer moved to new application keys.
  uint64_t KeyUpdates() const { return app_keys_.updates; }
  uint32_t Version() const { return version_->version; }
  // The versions a Version Negotiation packet offered (empty when none came).
  const std::vector<uint32_t>& NegotiationVersions() const { return negotiation_versions_; }
  // Whether the server answered the first Initial with a Retry.
  bool Retried() const { return retried_; }
  // Whether the handshake resumed a session from a ticket.
  bool Resumed() const { return tls_->Resumed(); }
  // 0-RTT: kOffered while a client may send early data, then kAccepted or kRejected (its data
  // went out again as 1-RTT); a server that took early data says kAccepted.
  enum class EarlyData { kNone, kOffered, kAccepted, kRejected };
  EarlyData EarlyDataState() const { return early_; }
  // A server's stream that got bytes in 0-RTT packets, which may be a replay: act on them as
  // such (nothing that must not happen twice).
  bool StreamHasEarlyData(uint64_t id) const { return early_streams_.count(id) > 0; }

  // Replaces the congestion controller; it is given the RTT statistics first.
  void SetCongestionController(std::unique_ptr<CongestionController> controller);
  const CongestionController& Controller() const { return *cc_; }
  // The packet size the connection was configured with (1200-1452 bytes).
  size_t InitialPacketSize() const { return config_.max_packet_size; }
  // The packet size now: the configured one, raised by path-MTU discovery.
  size_t MaxPacketSize() const { return mtu_.Current(); }

  // --- streams ---
  // Opens a stream now (a client also while it may send 0-RTT); ErrStreamLimit when the peer's
  // limit allows no more.
  Result<uint64_t> OpenStream(bool bidirectional);
  // Queues bytes (all of them) and, with `fin`, ends the sending half.
  Error StreamWrite(uint64_t id, std::span<const uint8_t> data, bool fin);
  // Bytes queued on the stream and not yet acknowledged.
  size_t StreamBuffered(uint64_t id) const;
  // Bytes queued on the stream that have not gone out once.
  size_t StreamUnsent(uint64_t id) const;
  // In-order bytes; *fin set once the peer's final byte has been read. After the peer's
  // RESET_STREAM: "QUIC stream reset by peer (code N)". A server reads nothing before its
  // handshake is done.
  Result<size_t> StreamRead(uint64_t id, std::span<uint8_t> out, bool* fin);
  // Abandons the sending half with `code` (RESET_STREAM); later writes fail with
  // "QUIC stream reset (code N)", as they do after the peer's STOP_SENDING.
  void StreamReset(uint64_t id, uint64_t code);
  // Asks the peer to stop sending, with `code`.
  void StreamStopSending(uint64_t id, uint64_t code);
  // Streams that got data, an end or a reset since the last call (new peer streams included);
  // on a server none before the handshake is done.
  std::vector<uint64_t> TakeReadableStreams();

  // --- datagrams ---
  // Queues one unreliable datagram. Too large a payload fails with an error that names the
  // current maximum ("QUIC datagram too large (max N)"); a full queue drops the datagram.
  Error SendDatagram(std::span<const uint8_t> payload);
  // The largest payload SendDatagram takes now (0 when the peer takes none).
  size_t MaxDatagramPayload() const;
  // Datagrams received and not yet taken, oldest first.
  std::vector<std::vector<uint8_t>> TakeDatagrams();

  // Closes with a CONNECTION_CLOSE carrying the code and reason.
  void Close(uint64_t code, std::string reason, bool application = true);

 private:
  Connection(ConnectionConfig config, Perspective perspective);
  TransportParameters BaseParameters() const;
  Error InstallInitialKeys(std::span<const uint8_t> client_dcid);

  // connection.cpp
  Error ProcessTlsEvents();
  Error OnHandshakeComplete();
  void Fail(TransportErrorCode code, const Error& err, uint64_t frame_type = 0);
  void EnterClosed(CloseInfo info);
  Stream* FindStream(uint64_t id);
  // The stream `id` names in a frame from the peer, opening peer streams up to it; null for
  // one that is already gone.
  Result<Stream*> PeerStream(uint64_t id);
  Stream& NewStream(uint64_t id);
  void MaybeForgetStream(uint64_t id);
  void UpdateIdle(Clock::time_point now) { idle_deadline_ = now + IdleTimeout(); }
  bool KeepAliveDue() const;
  Duration IdleTimeout() const;

  // Keys of application data, kept so that either side can move to the next key phase.
  struct AppKeys {
    std::vector<uint8_t> read_secret;
    std::vector<uint8_t> write_secret;
    std::vector<uint8_t> read_hp;
    std::vector<uint8_t> write_hp;
    bool phase = false;
    uint64_t updates = 0;
  };
  Result<PacketProtection> KeysFor(std::span<const uint8_t> secret, std::span<const uint8_t> hp);
  // 0-RTT keys: a server's for reading, a client's for writing under the remembered limits.
  Error InstallEarlyKeys(bool read, std::span<const uint8_t> secret);
  // A client's 0-RTT packets count as lost, so their data goes out again.
  void ResendEarlyData();
  // A client writes application data in 0-RTT packets now.
  bool SendsEarly(SpaceId space) const {
    return space == kSpaceApplication && !spaces_[kSpaceApplication].write && early_write_;
  }
  // Opens a short-header packet under the key phase its header names, moving to the next
  // phase when the peer did.
  Result<PacketProtection::Opened> OpenApplication(std::span<uint8_t> packet, size_t pn_offset);

  // connection_receive.cpp
  bool ReceivePacket(std::span<uint8_t> packet, const PacketHeader& header, Clock::time_point now);
  bool ReceiveRetry(const PacketHeader& header, std::span<const uint8_t> packet);
  Error ProcessFrames(SpaceId space, std::span<const uint8_t> payload, Clock::time_point now,
                      bool* ack_eliciting, bool early);
  Error OnAckFrame(SpaceId space, const AckFrame& ack, Clock::time_point now);
  Error OnCryptoFrame(SpaceId space, const CryptoFrame& frame);
  Error OnStreamFrame(const StreamFrame& frame, bool early);

  // connection_send.cpp
  struct Draft;
  bool BuildPayload(SpaceId space, size_t room, Clock::time_point now, Draft& draft);
  void AddStreamFrames(size_t room, Draft& draft);
  bool AckDue(SpaceId space, Clock::time_point now) const;
  std::vector<uint8_t> SealPacket(SpaceId space, Draft& draft, Clock::time_point now);
  // A PING padded to the path-MTU probe's size, when one is due.
  std::vector<uint8_t> SendMtuProbe(Clock::time_point now);

  // connection_recovery.cpp
  void OnPacketSent(SpaceId space, uint64_t pn, SentPacket packet);
  void DetectLoss(SpaceId space, Clock::time_point now);
  void OnItemAcked(const SentItem& item);
  void OnItemLost(const SentItem& item);
  std::optional<Clock::time_point> LossTimeout() const;
  void OnLossTimeout(Clock::time_point now);
  void DiscardSpace(SpaceId space);
  Duration ProbeTimeout(SpaceId space) const;

  ConnectionConfig config_;
  Perspective perspective_;
  const VersionConstants* version_;
  State state_ = State::kHandshaking;
  std::unique_ptr<TlsSession> tls_;
  PacketSpace spaces_[kSpaceCount];
  CipherSuite suite_ = CipherSuite::kAes128GcmSha256;
  AppKeys app_keys_;
  std::optional<PacketProtection> early_read_;
  std::optional<PacketProtection> early_write_;
  EarlyData early_ = EarlyData::kNone;
  // The server's parameters a client sends 0-RTT under.
  std::optional<TransportParameters> remembered_params_;
  std::set<uint64_t> early_streams_;

  std::vector<uint8_t> scid_;           // ours
  std::vector<uint8_t> dcid_;           // the peer's
  std::vector<uint8_t> original_dcid_;  // the client's first Destination Connection ID
  std::vector<uint8_t> retry_scid_;
  std::vector<uint32_t> negotiation_versions_;
  std::vector<uint8_t> token_;  // a Retry's token, sent in every Initial after it
  bool peer_cid_known_ = false;
  bool retried_ = false;
  bool handshake_confirmed_ = false;
  bool handshake_done_pending_ = false;
  bool any_packet_processed_ = false;
  // A server sends at most three times what it received until the client proves its address.
  bool address_validated_ = false;
  uint64_t bytes_received_ = 0;
  uint64_t bytes_sent_ = 0;

  TransportParameters local_params_;
  TransportParameters peer_params_;

  RttStats rtt_;
  std::unique_ptr<CongestionController> cc_;
  uint64_t bytes_in_flight_ = 0;
  PathMtuSearch mtu_;
  // The window was open but the pacer held a packet back at this time; the timer wakes for it.
  std::optional<Clock::time_point> paced_out_at_;
  std::vector<LostPacketInfo> lost_since_event_;
  int pto_count_ = 0;
  uint64_t lost_packets_ = 0;

  // Connection flow control.
  uint64_t peer_max_data_ = 0;
  uint64_t data_sent_ = 0;  // highest new offsets summed over streams
  uint64_t receive_limit_ = 0;
  uint64_t data_received_ = 0;  // highest received offsets summed over streams
  uint64_t data_read_ = 0;
  bool max_data_pending_ = false;

  std::map<uint64_t, Stream> streams_;
  std::set<uint64_t> readable_;
  uint64_t next_stream_[2] = {0, 0};        // count opened by us: bidi, uni
  uint64_t peer_streams_[2] = {0, 0};       // count opened by the peer
  uint64_t peer_max_streams_[2] = {0, 0};   // how many the peer lets us open
  uint64_t local_max_streams_[2] = {0, 0};  // how many we let the peer open
  uint64_t peer_streams_closed_[2] = {0, 0};
  bool max_streams_pending_[2] = {false, false};
  uint64_t last_sent_stream_ = 0;
  std::deque<std::array<uint8_t, 8>> path_responses_;
  std::optional<std::array<uint8_t, 8>> path_challenge_;
  bool path_challenge_pending_ = false;
  std::vector<std::vector<uint8_t>> spare_cids_;
  std::optional<NewConnectionIdFrame> new_cid_frame_;
  std::array<uint8_t, 16> new_cid_token_{};
  bool new_cid_pending_ = false;

  // Queued datagrams beyond these are dropped rather than held: they are unreliable anyway.
  static constexpr size_t kDatagramQueue = 256;
  std::deque<std::vector<uint8_t>> datagrams_out_;
  std::deque<std::vector<uint8_t>> datagrams_in_;

  Clock::time_point idle_deadline_;
  Clock::time_point last_activity_;
  bool keep_alive_pending_ = false;
  std::optional<CloseInfo> close_;
  std::optional<ConnectionCloseFrame> close_frame_;
  std::vector<uint8_t> close_reason_;
  bool close_frame_pending_ = false;
  Clock::time_point closing_deadline_;
};

}  // namespace tarsel::transport::quic
