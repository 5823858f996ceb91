#pragma once
// The request record of `start` and its reader.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace helper::service::hub {

struct StartParams {
  std::string path;  // the program to verify and start
  std::string arg;   // its one argument, a loopback port number
  // One-time bridge token handed to the core in its environment; never logged.
  std::optional<std::string> token;
};

// Longest token accepted; the token is printable ASCII.
inline constexpr std::size_t kMaxTokenLength = 256;

// Reads a JSON object {"path", "arg"[, "token"]} (other keys are ignored, a repeated key is
// refused) or an array [path, arg]. On failure the variant holds the description of the fault.
std::variant<StartParams, std::string> ReadStartParams(std::string_view body);

}  // namespace helper::service::hub
