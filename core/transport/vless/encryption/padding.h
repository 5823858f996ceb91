#pragma once
// Padding of the handshake messages: how long the random padding block is and in which timed
// pieces a message goes out, so that neither the size nor the timing of a hello is fixed.
//
// The text form is a "."-separated list of items "P-MIN-MAX" (probability in percent and a
// range); items at even positions give lengths, at odd positions gaps in milliseconds.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "transport/vless/encryption/counter_aead.h"

namespace tarsel::transport::vless::encryption {

struct PaddingEntry {
  int64_t probability = 0;
  int64_t min = 0;
  int64_t max = 0;
};

struct PaddingParams {
  std::vector<PaddingEntry> lengths;
  std::vector<PaddingEntry> gaps;
};

// The smallest padding block: an 18-byte sealed length and at least one sealed zero byte.
inline constexpr int64_t kMinPaddingLength = 35;

// Appends the entries of `text` to `params`; the empty text leaves it as it is.
Error ParsePadding(std::string_view text, PaddingParams& params);

// One draw of the padding: the total length of the block, the piece lengths and the gaps.
// Without length entries the defaults 100-111-1111, 75-0-111, 50-0-3333 are used.
struct PaddingDraw {
  int64_t total = 0;
  std::vector<int64_t> lengths;
  std::vector<int64_t> gaps_ms;
};
PaddingDraw CreatPadding(const PaddingParams& params);

// a when a == b, else min(a, b) plus a uniform number in [0, |a - b|).
int64_t RandBetween(int64_t a, int64_t b);

// Writes the padding block of `total` (>= 35) bytes to out, sealed with `aead`: the sealed
// big-endian value total - 18, then total - 34 sealed zero bytes.
void SealPaddingBlock(CounterAead& aead, int64_t total, uint8_t* out);

// Sends `message` (whose last draw.total bytes are the padding block) in the drawn pieces: the
// first piece also carries everything in front of the padding; a gap follows each piece that
// has one.
common::net::conn::Task<Error> PacedWrite(common::net::conn::Conn& c,
                                          std::span<const uint8_t> message,
                                          const PaddingDraw& draw);

}  // namespace tarsel::transport::vless::encryption
