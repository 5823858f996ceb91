#pragma once
// The packet bundle: a request or response body of mekya is a plain run of bundles, each a
// 2-byte big-endian length and that many bytes of one mKCP datagram, with nothing before,
// between or after them. A bundle of length 0 carries an empty datagram.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/errors.h"

namespace tarsel::transport::mekya {

inline constexpr size_t kMaxPacket = 65535;

extern const Error kShortBuffer;    // "short buffer"
extern const Error kUnexpectedEOF;  // "unexpected EOF"

// Appends one bundle to `out`; a packet longer than kMaxPacket appends nothing and fails with
// kShortBuffer.
Error AppendBundle(std::vector<uint8_t>& out, std::span<const uint8_t> packet);

// Takes a body as it arrives, in chunks of any size, and gives its datagrams.
class BundleReader {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // The next whole datagram, or nothing until more bytes are fed.
  std::optional<std::vector<uint8_t>> Next();
  // Why the body may not end here: nothing after whole bundles is a clean end (kEOF, as at the
  // end of any stream); a length field whose datagram has not started is kEOF as well; a body
  // that stops inside a length field or a datagram is kUnexpectedEOF.
  Error End() const;
  // Bytes fed and not yet given out.
  size_t Pending() const { return buf_.size() - at_; }

 private:
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
};

}  // namespace tarsel::transport::mekya
