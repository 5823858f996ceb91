#pragma once
// The version-4 framing of Snell over a raw stream. Each direction starts with a 16-byte salt
// (keying AES-128-GCM through Argon2id), then frames:
//
//   sealed header (7 bytes + tag): 0x04, 2 ignored bytes, padding length p, payload length n
//   padding (p bytes) and sealed payload (n + 16 bytes), their even-indexed bytes swapped
//   pairwise below min(p, n + 16)
//
// A frame with n = 0 and p = 0 ends a request (the "zero chunk"). Only the first frame of a
// direction carries padding (256 to 511 bytes, drawn to even out the share of one bits); frame
// sizes grow from 1405 - p by 1421 bytes per frame up to 16383 and restart at 1421 after a
// pause of more than 30 seconds.
//
// One read and one write may run at the same time; writes are not run concurrently.
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "common/crypto/aead.h"
#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::snell {

namespace conn = common::net::conn;

inline constexpr size_t kV4MaxFrame = 16383;

class V4Conn final : public layer::LayerConn {
 public:
  V4Conn(conn::ConnPtr inner, std::span<const uint8_t> psk);

  // Plaintext of one frame at most; the zero chunk gives shadowaead::kZeroChunk.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  // An empty p sends the zero chunk.
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Sends p as exactly one frame (a datagram); over 16383 bytes fails with "snell v4 frame too
  // large". The frame size schedule is left alone.
  conn::Task<conn::IoResult> WritePacketFrame(std::span<const uint8_t> p);

 private:
  struct Direction {
    common::crypto::AeadPtr aead;
    std::array<uint8_t, 12> nonce{};
    void Step();
  };

  conn::Task<Error> StartReading();
  Error StartWriting();
  conn::Task<Error> ReadFrame();
  size_t NextPayloadLimit();
  conn::Task<Error> WriteFrame(std::span<const uint8_t> payload, size_t padding);

  std::vector<uint8_t> psk_;

  std::optional<Direction> r_;
  std::vector<uint8_t> pending_;
  size_t pending_at_ = 0;

  std::optional<Direction> w_;
  std::array<uint8_t, 16> salt_{};
  bool salt_sent_ = false;
  size_t initial_padding_ = 0;
  size_t payload_limit_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
};

// Padding of p bytes for a sealed payload: bits drawn so that payload and padding together
// lean away from an even share of ones where the payload is near even, random bytes
// otherwise. Random bytes come from OpenSSL's generator.
Result<std::vector<uint8_t>> MakeV4Padding(std::span<const uint8_t> sealed, size_t p);
// p bytes with exactly k one bits at random places; "snell v4 invalid padding bit count" when
// k exceeds 8p.
Result<std::vector<uint8_t>> MakeV4BitCountPadding(size_t p, size_t k);

}  // namespace tarsel::transport::snell
