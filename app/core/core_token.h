#pragma once

#include <string>
#include <string_view>

namespace nerovik::core {

// The environment variable that hands a started core its token; never on the command line.
inline constexpr const char* kCoreTokenVariable = "NEROVIK_CORE_TOKEN";

// A fresh start-up token: 32 random bytes from OpenSSL as 64 hexadecimal digits (the core
// writes it back as its first line, so it must hold no line end).
std::string newCoreToken();

// Whether the first line of a connection is the token, compared in constant time.
bool tokenMatches(std::string_view line, std::string_view token);

}  // namespace nerovik::core
