#pragma once
// The frame loop the auth_* protocols share. Writing: the first write's leading bytes go in the
// authenticated first packet, the rest in frames of at most a protocol's frame size. Reading: a
// pass over the received bytes ends by dropping the frames it read, or on a refusal by dropping
// everything and keeping the refusal for every later call.
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/ssr/protocol/auth_data.h"
#include "transport/ssr/protocol/protocol.h"

namespace tarsel::transport::ssr::protocol {

// `pack_first` gets the first packet's data (GetDataLength of the first write, possibly none),
// `pack_frame` each frame's.
template <class PackFirst, class PackFrame>
void EncodeInFrames(std::span<const uint8_t> b, size_t max_frame_data, bool& sent_first,
                    PackFirst pack_first, PackFrame pack_frame) {
  if (!sent_first) {
    const size_t n = GetDataLength(b);
    pack_first(b.first(n));
    b = b.subspan(n);
    sent_first = true;
  }
  while (b.size() > max_frame_data) {
    pack_frame(b.first(max_frame_data));
    b = b.subspan(max_frame_data);
  }
  if (!b.empty()) pack_frame(b);
}

// Ends a Decode pass that read `used` bytes of `in`, failing with `err` when it is set (which
// is then also kept in `refused`).
Error EndDecode(Error err, size_t used, std::vector<uint8_t>& in, Error& refused);

// A protocol whose every write goes through EncodeInFrames with the whole first packet data
// (auth_sha1_v4 and auth_chain_*): it gives the first packet and the frames.
class FramedProtocol : public Protocol {
 public:
  Error Encode(std::vector<uint8_t>& out, std::span<const uint8_t> b) final {
    EncodeInFrames(
        b, max_frame_data_, sent_header_, [&](std::span<const uint8_t> d) { PackAuthData(out, d); },
        [&](std::span<const uint8_t> d) { PackData(out, d); });
    return {};
  }

 protected:
  explicit FramedProtocol(size_t max_frame_data) : max_frame_data_(max_frame_data) {}
  virtual void PackAuthData(std::vector<uint8_t>& out, std::span<const uint8_t> d) = 0;
  virtual void PackData(std::vector<uint8_t>& out, std::span<const uint8_t> d) = 0;

  // The refusal of an earlier Decode, given by every later one (see EndDecode).
  Error raw_;

 private:
  size_t max_frame_data_;
  bool sent_header_ = false;
};

}  // namespace tarsel::transport::ssr::protocol
