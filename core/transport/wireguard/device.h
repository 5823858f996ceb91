#pragma once
// A WireGuard device without I/O of its own: it is configured with the "set" text, handed the
// datagrams received from peers and the IP packets to send into the tunnel, and answers through
// hooks (datagrams to send, packets that came out of the tunnel, log lines). Time comes in as an
// argument; `NextDeadline` says when `OnTimer` wants to run, so a test can drive the timers
// with a clock of its own. One caller at a time (the adapter runs it on one strand).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "common/errors/errors.h"
#include "transport/wireguard/allowed_ips.h"
#include "transport/wireguard/amnezia.h"
#include "transport/wireguard/cookie.h"
#include "transport/wireguard/crypt_workers.h"
#include "transport/wireguard/handshake.h"
#include "transport/wireguard/replay_window.h"

namespace tarsel::transport::wireguard {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

struct TimerSettings {
  std::chrono::milliseconds rekey_after_time = 120s;
  std::chrono::milliseconds reject_after_time = 180s;
  std::chrono::milliseconds rekey_timeout = 5s;
  std::chrono::milliseconds rekey_attempt_time = 90s;
  std::chrono::milliseconds keepalive_timeout = 10s;
  // Added at random to each handshake retry.
  std::chrono::milliseconds max_jitter = 333ms;
};

constexpr uint64_t kRekeyAfterMessages = uint64_t{1} << 60;

struct DeviceHooks {
  std::function<void(const boost::asio::ip::udp::endpoint& to, std::span<const uint8_t>)>
      send_datagram;
  std::function<void(std::span<const uint8_t> packet)> deliver_packet;
  std::function<void(std::string_view)> log_verbose;
  std::function<void(std::string_view)> log_error;
  std::function<void(std::string_view)> log_warning;
  // For TAI64N timestamps and the last-handshake time; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

struct DeviceOptions {
  uint32_t mtu = 1420;
  TimerSettings timers;
  // Handshake messages per second beyond which the sender must prove its address (mac2).
  uint32_t handshakes_before_cookies = 64;
  size_t max_queued_packets = 1024;
  // Random bytes of the AmneziaWG disguise; the system's when empty.
  RandomSource random;
  // Threads that seal the data messages of a `SendPackets` batch; 0 or 1: the caller alone.
  uint32_t workers = 0;
};

class Device {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;

  Device(DeviceOptions options, DeviceHooks hooks);
  ~Device();

  // Applies a "set" text as a whole or not at all.
  Error Configure(std::string_view set_text, Clock::time_point now);
  void OnDatagram(std::span<const uint8_t> datagram, const Endpoint& from, Clock::time_point now);
  // An IP packet leaving through the tunnel; routed by the peers' allowed IPs.
  void SendPacket(std::span<const uint8_t> packet, Clock::time_point now);
  // Several packets at once: with workers, their data messages are sealed in parallel and go
  // out in the order of the packets.
  void SendPackets(std::span<const std::span<const uint8_t>> packets, Clock::time_point now);
  void OnTimer(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  struct PeerStatus {
    Key public_key{};
    std::optional<Endpoint> endpoint;
    std::optional<std::chrono::system_clock::time_point> last_handshake;
    uint64_t received_bytes = 0;
    uint64_t sent_bytes = 0;
  };
  std::vector<PeerStatus> Peers() const;
  const std::optional<StaticIdentity>& identity() const { return identity_; }

 private:
  struct Keypair;
  struct Peer;
  struct IndexEntry {
    Peer* peer = nullptr;
    Keypair* keypair = nullptr;  // null: the index of a handshake in progress
  };

  Peer* PeerFor(const Key& public_key);
  Peer& AddPeer(const Key& public_key);
  void RemovePeer(const Key& public_key);
  void ForgetKeys(Peer& peer);
  uint32_t NewIndex(Peer& peer);
  void DropIndex(uint32_t index);
  void DropKeypair(std::unique_ptr<Keypair>& slot);

  void SendToPeer(Peer& peer, std::span<const uint8_t> packet, Clock::time_point now);
  void Seal(Peer& peer, Keypair& keypair, std::span<const uint8_t> packet, Clock::time_point now);
  void Flush(Peer& peer, Clock::time_point now);
  bool Usable(const Keypair* keypair, Clock::time_point now) const;
  void Initiate(Peer& peer, Clock::time_point now, bool retry);
  void Transmit(Peer& peer, std::span<const uint8_t> datagram);
  // A handshake message or cookie reply: header stamped, macs added when `macs` is given,
  // padding put in front.
  std::vector<uint8_t> Disguise(MessageType type, std::span<uint8_t> message, CookieGenerator* macs,
                                Clock::time_point now);

  void OnInitiation(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now);
  void OnResponse(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now);
  void OnCookieReply(std::span<const uint8_t> d, Clock::time_point now);
  void OnTransport(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now);
  // False after sending a cookie reply instead of handling the message.
  bool PassesLoadCheck(std::span<const uint8_t> d, uint32_t sender, const Endpoint& from,
                       Clock::time_point now);
  void OnPeerTimers(Peer& peer, Clock::time_point now);
  std::chrono::milliseconds Jitter();
  std::chrono::system_clock::time_point WallNow() const;

  DeviceOptions options_;
  DeviceHooks hooks_;
  std::optional<StaticIdentity> identity_;
  std::optional<CookieChecker> checker_;
  std::map<Key, std::unique_ptr<Peer>> peers_;
  // The same peers by id, as the allowed IPs name them: found at once for each packet.
  std::unordered_map<uint32_t, Peer*> peers_by_id_;
  std::unordered_map<uint32_t, IndexEntry> indices_;
  AllowedIps allowed_ips_;
  uint32_t next_peer_id_ = 1;
  AmneziaSettings amnezia_settings_;
  Amnezia amnezia_;
  // While a batch of `SendPackets` is collected: datagrams wait here, data messages unsealed.
  struct Outgoing {
    Endpoint to;
    std::vector<uint8_t> bytes;
  };
  struct SealJob {
    size_t outgoing = 0;
    Key key{};
    uint64_t counter = 0;
    size_t body = 0, length = 0;
  };
  // The next of `deferred_` (its buffer kept from earlier batches), addressed to `to`.
  std::vector<uint8_t>& DeferredSlot(const Endpoint& to);
  std::unique_ptr<CryptWorkers> workers_;
  bool deferring_ = false;
  std::vector<Outgoing> deferred_;  // the first `deferred_count_` are this batch's
  size_t deferred_count_ = 0;
  std::vector<SealJob> seal_jobs_;
  // A data message being sealed or opened; kept, so that neither allocates per packet.
  std::vector<uint8_t> seal_buffer_, open_buffer_;
  Clock::time_point load_window_start_{};
  uint32_t load_count_ = 0;
};

// "192.0.2.2:51820" or "[2001:db8::1]:51820".
std::string EndpointText(const boost::asio::ip::udp::endpoint& endpoint);

}  // namespace tarsel::transport::wireguard
