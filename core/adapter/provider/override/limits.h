#pragma once
// Bounds of one `Apply`. Override expressions run inside the core on downloaded content, so
// neither the text of an expression nor the entries it runs on may exhaust the stack, the
// memory or the time of the core: nesting, stream lengths, bytes built and evaluation steps
// are counted, and the first bound reached ends the evaluation with an error.
#include <cstddef>
#include <cstdint>

#include "common/errors/errors.h"

namespace tarsel::adapter::provider::override {

// Parser, evaluator and value nesting (C++ recursion follows each of them).
inline constexpr int kMaxNesting = 256;
inline constexpr size_t kMaxStreamValues = 1'000'000;
inline constexpr size_t kMaxBuiltBytes = size_t{64} << 20;
inline constexpr uint64_t kMaxSteps = 10'000'000;
// Array indexes written by an update; the lists are padded with nulls up to the index.
inline constexpr int64_t kMaxWrittenIndex = 1'000'000;

// "override-expr nesting exceeds 256 levels"
Error NestingError();
// "override-expr evaluation limit exceeded"
Error LimitError();

class Budget {
 public:
  Error Step(uint64_t n = 1) {
    steps_ += n;
    return steps_ > kMaxSteps ? LimitError() : Error();
  }
  Error Bytes(size_t n) {
    bytes_ += n;
    return bytes_ > kMaxBuiltBytes ? LimitError() : Error();
  }
  // Whether `n` more bytes would still fit, without charging them.
  bool Fits(size_t n) const { return n <= kMaxBuiltBytes && bytes_ + n <= kMaxBuiltBytes; }
  static Error StreamSize(size_t n) { return n > kMaxStreamValues ? LimitError() : Error(); }

 private:
  uint64_t steps_ = 0;
  size_t bytes_ = 0;
};

}  // namespace tarsel::adapter::provider::override
