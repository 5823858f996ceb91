#pragma once

#include <cstdint>

namespace nerovik::runtime {

// Lets an asynchronous step notice that what started it was restarted or stopped meanwhile:
// take a token before awaiting, and drop the result when the token is no longer current.
class Generation {
 public:
  using Token = std::uint64_t;

  Token current() const { return value_; }
  Token advance() { return ++value_; }
  bool isCurrent(Token token) const { return token == value_; }

 private:
  Token value_ = 0;
};

}  // namespace nerovik::runtime
