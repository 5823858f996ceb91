#pragma once
// How deeply a YAML or JSON text nests, measured on the text itself before any reader builds a
// tree from it. The JSON and YAML readers, the writers of a tree and the copies of one all
// recurse once per level, so a hostile document a few hundred kilobytes long (100,000 open
// brackets) would exhaust the stack of whichever walks it first; every text from outside
// (configurations, provider files, bridge requests) passes this check before it is parsed.
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::common::structure {

// Documents nest at most this deep; deeper ones are refused.
inline constexpr int kMaxDepth = 256;

// "document nests too deeply" when `text` may nest deeper than `limit` levels. JSON is read
// exactly (brackets outside strings). For YAML, which is a superset, the block structure is
// over-estimated from the indentation (two levels per indentation step and per "- " or "? "
// on a line), so the check never lets a deeper document through; real documents stay far
// below the limit. Runs in one pass without recursion.
Error CheckNesting(std::string_view text, int limit = kMaxDepth);

}  // namespace tarsel::common::structure
