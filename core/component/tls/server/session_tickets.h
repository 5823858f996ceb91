#pragma once
// Session tickets of a TLS 1.3 server. A ticket is the resumption state sealed with AES-256-GCM
// under a key only this server instance holds: drawn at random when it starts and replaced
// every ticket lifetime, the previous key kept so that every ticket stays good for its whole
// lifetime. Tickets used for early data are remembered until they expire, so a replayed
// ClientHello gets no 0-RTT a second time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::server {

using handshake::Bytes;

// What a ticket carries back to the server.
struct TicketState {
  uint16_t suite = 0;
  Bytes psk;
  int64_t issued_ms = 0;
  uint32_t age_add = 0;
  std::string alpn;
  // Issued with early data allowed (max_early_data_size in the ticket).
  bool early_data = false;
  // What the server remembers with the session (QUIC: its transport parameters then).
  Bytes app_data;
};

class SessionTickets {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultLifetime = std::chrono::hours(12);

  explicit SessionTickets(std::chrono::seconds lifetime = kDefaultLifetime, Clock clock = nullptr);

  // The ticket (the PSK identity the client offers) for `state`.
  Bytes Seal(const TicketState& state);
  // The state of a ticket this server issued and that has not expired.
  std::optional<TicketState> Open(std::span<const uint8_t> ticket);
  // True the first time `ticket` is presented for early data, false for every later time (and
  // when the record is full, which refuses early data rather than forgetting tickets).
  bool FirstEarlyUse(std::span<const uint8_t> ticket);

  uint32_t LifetimeSeconds() const { return static_cast<uint32_t>(lifetime_.count()); }
  int64_t NowMs() const;

 private:
  struct Key {
    uint32_t id = 0;
    Bytes secret;
    int64_t created_ms = 0;
  };
  static Key NewKey(int64_t now_ms);
  // Replaces the current key once it is a lifetime old (called under the lock).
  void Rotate(int64_t now_ms);

  std::chrono::seconds lifetime_;
  Clock clock_;
  std::mutex mu_;
  Key current_;
  std::optional<Key> previous_;
  // Tickets that carried early data (by their nonce), with the time they expire.
  std::map<Bytes, int64_t> early_used_;
};

}  // namespace tarsel::component::tls::server
