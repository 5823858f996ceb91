#pragma once
// How many bytes Beast's HTTP parser must be shown after it answered "need more".
#include <algorithm>
#include <cstddef>

namespace tarsel::component::httputils {

// The parser keeps its place at the start of what it could not finish and must next be shown
// more bytes from there than before (`left`: the bytes it did not take), and at least 5, the
// shortest rest of a chunked body ("0\r\n\r\n"): it asserts on fewer when a body's only chunk
// line "0\r\n" came alone.
constexpr size_t BytesWantedAfterNeedMore(size_t left) {
  return std::max<size_t>(left + 1, 5);
}

}  // namespace tarsel::component::httputils
