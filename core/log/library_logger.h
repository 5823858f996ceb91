#pragma once
// Adapters that give protocol libraries the Trace/Debug/Info/Warn/Error logging interface they
// expect, on top of the engine log. Arguments are joined like a default value printer: a
// space between two operands when neither is a text. The joined text is logged as is (a "%"
// in it stays a "%").
#include <string>
#include <type_traits>

#include "log/log.h"

namespace tarsel::log {

namespace library_detail {

template <class T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;

template <class... Args>
std::string Join(const Args&... args) {
  std::string out;
  bool previous_text = true;
  bool first = true;
  (
      [&](const auto& arg) {
        constexpr bool text = IsText<std::decay_t<decltype(arg)>>;
        if (!first && !text && !previous_text) out += ' ';
        out += Sprintf("%v", arg);
        previous_text = text;
        first = false;
      }(args),
      ...);
  return out;
}

}  // namespace library_detail

// Maps Trace and Debug to debug, Info to info, Warn to warning, Error to error. With
// `info_to_debug`, Info is lowered to debug as well.
template <bool info_to_debug>
class BasicLibraryLogger {
 public:
  template <class... Args>
  void Trace(const Args&... args) const {
    Log(DEBUG, library_detail::Join(args...));
  }
  template <class... Args>
  void Debug(const Args&... args) const {
    Log(DEBUG, library_detail::Join(args...));
  }
  template <class... Args>
  void Info(const Args&... args) const {
    Log(info_to_debug ? DEBUG : INFO, library_detail::Join(args...));
  }
  template <class... Args>
  void Warn(const Args&... args) const {
    Log(WARNING, library_detail::Join(args...));
  }
  template <class... Args>
  void Error(const Args&... args) const {
    Log(ERROR, library_detail::Join(args...));
  }

  // The context-taking forms ignore the context.
  template <class Context, class... Args>
  void TraceContext(const Context&, const Args&... args) const {
    Trace(args...);
  }
  template <class Context, class... Args>
  void DebugContext(const Context&, const Args&... args) const {
    Debug(args...);
  }
  template <class Context, class... Args>
  void InfoContext(const Context&, const Args&... args) const {
    Info(args...);
  }
  template <class Context, class... Args>
  void ErrorContext(const Context&, const Args&... args) const {
    Error(args...);
  }
};

using LibraryLogger = BasicLibraryLogger<false>;
using LibraryInfoToDebugLogger = BasicLibraryLogger<true>;

}  // namespace tarsel::log
