#pragma once
// mac1/mac2 and cookies of the two handshake messages. The responder side (CookieChecker)
// checks mac1 against its own public key and, under load, asks for mac2 by answering with a
// cookie reply that only the sender's address can use. The initiator side (CookieGenerator,
// one per peer) adds both macs and keeps the last cookie for two minutes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "transport/wireguard/messages.h"
#include "transport/wireguard/noise_crypto.h"

namespace tarsel::transport::wireguard {

using SteadyTime = std::chrono::steady_clock::time_point;
constexpr std::chrono::seconds kCookieLifetime{120};

class CookieChecker {
 public:
  explicit CookieChecker(const Key& own_public);
  // `message`: a whole initiation or response.
  bool CheckMac1(std::span<const uint8_t> message) const;
  // `source`: the sender's address bytes and port, as the cookie binds to them.
  bool CheckMac2(std::span<const uint8_t> message, std::span<const uint8_t> source, SteadyTime now);
  CookieReply MakeReply(std::span<const uint8_t> message, uint32_t receiver,
                        std::span<const uint8_t> source, SteadyTime now);

 private:
  Mac CookieFor(std::span<const uint8_t> source, SteadyTime now);

  Key mac1_key_{};
  Key cookie_key_{};
  Key secret_{};
  std::optional<SteadyTime> secret_made_;
};

class CookieGenerator {
 public:
  explicit CookieGenerator(const Key& peer_public);
  // Fills mac1 and mac2 of a whole initiation or response in place.
  void AddMacs(std::span<uint8_t> message, SteadyTime now);
  // True when the reply decrypts against the last mac1 sent; the cookie is then kept.
  bool ConsumeReply(const CookieReply& reply, SteadyTime now);

 private:
  Key mac1_key_{};
  Key cookie_key_{};
  std::optional<Mac> last_mac1_;
  Mac cookie_{};
  std::optional<SteadyTime> cookie_time_;
};

}  // namespace tarsel::transport::wireguard
