/*
 * Holds the parsing that does not depend on the value type, so the header's templates only pass
 * their type's maximum and narrow the result. A list text is first cut into pieces by SplitRanges,
 * then each piece goes to ParseRange, which works in 64 bits and checks the limit.
 */
#include "common/utils/ranges.h"

#include <charconv>

#include "common/utils/text.h"

namespace tarsel::common::utils {

const Error ErrIntRanges = Error::New("intRanges error");

namespace ranges_detail {
namespace {

// Decimal digits only, no sign.
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && out <= max;
}

}  // namespace

Result<std::pair<uint64_t, uint64_t>> ParseRange(std::string_view text, uint64_t max) {
  const std::string_view t = TrimSpace(text);
  if (t.empty()) return std::pair<uint64_t, uint64_t>{0, 0};
  auto invalid = [&] { return Errorf("invalid range: %s", t); };

  const std::vector<std::string_view> parts = SplitAll(t, "-");
  if (parts.size() > 2) return invalid();
  uint64_t values[2] = {0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    // Brackets are trimmed from each half, since "[1-5]" splits into "[1" and "5]". An empty half
    // fails, which rejects both "-5" and "1-".
    if (!ParseUnsigned(Trim(parts[i], "[] "), max, values[i])) return invalid();
  }
  if (parts.size() == 1) return std::pair<uint64_t, uint64_t>{values[0], values[0]};
  return std::pair<uint64_t, uint64_t>{std::min(values[0], values[1]),
                                       std::max(values[0], values[1])};
}

Result<std::vector<std::string>> SplitRanges(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  std::vector<std::string> pieces;
  if (s.empty() || s == "*") return pieces;
  const std::vector<std::string_view> split = SplitAll(s, ",/");
  for (std::string_view piece : split) {
    // A blank piece ("80, ,443") is skipped like an empty one rather than read as port 0.
    if (!TrimSpace(piece).empty()) pieces.emplace_back(piece);
  }
  // Counts the pieces before blanks were dropped, so 28 ranges followed by a comma make 29 and
  // fail.
  if (split.size() > kMaxRanges) {
    return Errorf("%w, too many ranges to use, maximum support 28 ranges", ErrIntRanges);
  }
  return pieces;
}

}  // namespace ranges_detail
}  // namespace tarsel::common::utils
