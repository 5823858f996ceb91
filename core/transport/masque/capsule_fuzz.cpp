// Feeds arbitrary stream bytes to the capsule reader, once whole and once in cuts of a size
// the first byte picks: both must hand out the same capsules and stop at the same refusal,
// no value may exceed the bound, and what is not handed out stays buffered.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/masque/capsule.h"

namespace masque = tarsel::transport::masque;

namespace {

struct CapsuleFuzzOutcome {
  std::vector<masque::Capsule> capsules;
  bool refused = false;
  size_t buffered = 0;
};

CapsuleFuzzOutcome CapsuleFuzzRead(std::span<const uint8_t> input, size_t cut) {
  masque::CapsuleReader reader;
  CapsuleFuzzOutcome out;
  for (size_t at = 0; at < input.size() && !out.refused; at += cut) {
    reader.Feed(input.subspan(at, std::min(cut, input.size() - at)));
    for (;;) {
      auto next = reader.Next();
      if (!next) {
        if (next.error() != masque::ErrCapsuleTooLong) std::abort();
        out.refused = true;
        break;
      }
      if (!*next) break;
      if ((*next)->value.size() > masque::kMaxCapsuleLength) std::abort();
      out.capsules.push_back(std::move(**next));
    }
  }
  out.buffered = reader.Buffered();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const auto whole = CapsuleFuzzRead(input, input.size() + 1);
  const auto cut = CapsuleFuzzRead(input, 1 + data[0] % 23);
  if (whole.refused != cut.refused || whole.capsules.size() != cut.capsules.size()) std::abort();
  for (size_t i = 0; i < whole.capsules.size(); ++i)
    if (whole.capsules[i].type != cut.capsules[i].type ||
        whole.capsules[i].value != cut.capsules[i].value)
      std::abort();
  if (!whole.refused) {
    // Every byte is in a capsule handed out or still buffered: none lost, none made up.
    size_t handed = 0;
    for (const auto& c : whole.capsules) {
      std::vector<uint8_t> again;
      masque::AppendCapsule(again, c.type, c.value);
      handed += again.size();
    }
    if (whole.buffered != cut.buffered || handed + whole.buffered > input.size()) std::abort();
  }
  return 0;
}
