// Feeds arbitrary bytes to the Sudoku frame reader in pieces whose sizes the input picks, the
// way carrier reads cut them; the first byte picks the cut size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/mux/frame.h"

namespace mux = tarsel::transport::mux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = (data[0] & 0x7f) + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  mux::FrameReader reader(mux::Framing::kSudoku, mux::kSudokuMaxPayload);
  while (!rest.empty()) {
    const size_t n = rest.size() < cut ? rest.size() : cut;
    reader.Feed(rest.first(n));
    rest = rest.subspan(n);
    while (auto f = reader.Next()) {
      if (f->payload.size() > mux::kSudokuMaxPayload) __builtin_trap();
      if (f->kind == mux::Frame::Kind::kFin && !f->payload.empty()) __builtin_trap();
    }
  }
  return 0;
}
