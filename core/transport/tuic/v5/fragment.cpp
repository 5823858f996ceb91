/*
 * Cuts one Packet's data into consecutive slices and encodes each as its own datagram, in the
 * numbering that BasicDeFragger joins by.
 */
#include "transport/tuic/v5/fragment.h"

namespace tarsel::transport::tuic::v5 {

const Error kErrFragmentSize = Error::New("tuic: fragment size must be above 0");
const Error kErrTooManyFragments = Error::New("tuic: packet needs more than 255 fragments");

Result<std::vector<std::vector<uint8_t>>> EncodeFragments(const Packet& whole,
                                                          size_t fragment_size) {
  if (fragment_size == 0) return kErrFragmentSize;
  // Rounds up: 3000 bytes at 1168 give 4167 / 1168 = 3 fragments, the last with 664 bytes.
  const size_t total = (whole.data.size() + fragment_size - 1) / fragment_size;
  // Must precede the casts below, which would wrap a larger count or index to one byte.
  if (total > kMaxFragments) return kErrTooManyFragments;
  std::vector<std::vector<uint8_t>> out;
  out.reserve(total);
  Packet frag;
  frag.assoc_id = whole.assoc_id;
  frag.pkt_id = whole.pkt_id;
  frag.frag_total = static_cast<uint8_t>(total);
  for (size_t i = 0; i < total; ++i) {
    const size_t off = i * fragment_size;
    const size_t n = std::min(fragment_size, whole.data.size() - off);
    frag.frag_id = static_cast<uint8_t>(i);
    // Feed takes the joined packet's address from fragment 0.
    frag.addr = i == 0 ? whole.addr : Address{};
    frag.data.assign(whole.data.begin() + static_cast<ptrdiff_t>(off),
                     whole.data.begin() + static_cast<ptrdiff_t>(off + n));
    out.push_back(Encode(frag));
  }
  return out;
}

}  // namespace tarsel::transport::tuic::v5
