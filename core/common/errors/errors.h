#pragma once
// The engine's error value.
//
// An operation that can fail returns an `Error` (empty when it succeeded) or a `Result<T>`.
// An error carries its text and the errors it wraps. Wrapping adds context to the text while
// the original stays reachable: `Is(err, target)` walks every wrapped error, so a caller can
// ask "is this the loopback refusal?" however many layers wrapped it. Identity is that of the
// value made by `Error::New`; copies share it, two `New` calls with the same text do not.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/strfmt/sprintf.h"

namespace tarsel {

class Error {
 public:
  Error() = default;

  // A new error with its own identity (use it for sentinel values too).
  static Error New(std::string text);
  // An error whose text is `text` and which wraps `causes` (empty ones are skipped).
  static Error Wrapping(std::string text, std::vector<Error> causes);

  explicit operator bool() const { return node_ != nullptr; }
  // The full text; empty for "no error".
  const std::string& text() const;
  // The errors this one wraps directly.
  const std::vector<Error>& causes() const;

  // Same identity (not text equality).
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Node> node_;
};

// True when `err` is `target` or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// `context + ": " + cause.text()`, wrapping cause; empty when cause is empty.
Error Wrap(const Error& cause, std::string_view context);

// Joins errors as one whose text is their texts on separate lines; empty errors are dropped,
// and with none left the result is empty.
Error Join(std::vector<Error> errs);

// Formats like Sprintf; every argument printed with %w stays reachable through Is.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::vector<size_t> wrapped;
  std::string text;
  if constexpr (sizeof...(Args) == 0) {
    text = strfmt_detail::Render(format, {}, &wrapped);
    return Error::New(std::move(text));
  } else {
    const strfmt_detail::ArgRef refs[] = {strfmt_detail::MakeArg(args)...};
    text = strfmt_detail::Render(format, refs, &wrapped);
    std::vector<Error> causes;
    size_t index = 0;
    (
        [&](const auto& arg) {
          if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, Error>) {
            for (size_t w : wrapped) {
              if (w == index) causes.push_back(arg);
            }
          }
          ++index;
        }(args),
        ...);
    return Error::Wrapping(std::move(text), std::move(causes));
  }
}

}  // namespace tarsel
