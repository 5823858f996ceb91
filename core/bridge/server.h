#pragma once
// The core's end of the bridge: it dials the application back and serves its requests.
//
// Start-up token: when the environment variable NEROVIK_CORE_TOKEN is set, the core removes
// it from its environment (child processes never see it) and writes its value followed by a
// line feed as the very first line on the connection, before any reply. The application
// generates a fresh random token for each core it starts, hands it over in that variable
// (never on the command line), and refuses a connection whose first line is not the token.
// A token that holds a control character cannot be framed as a line and stops the core.
#include <cstddef>
#include <string_view>

namespace tarsel::bridge {

// The longest request line accepted; a longer one ends the connection like an invalid line.
// Whole configurations arrive in one line, so the bound is generous.
inline constexpr size_t kMaxLineBytes = 64 * 1024 * 1024;
// The read buffer kept between lines; a longer line's buffer is given back once it is read.
inline constexpr size_t kKeptLineBytes = 64 * 1024;

inline constexpr const char* kTokenVariable = "NEROVIK_CORE_TOKEN";

// Dials `address` (a decimal integer: the port on 127.0.0.1; anything else: a local socket
// path), then reads one request per line and handles each in a task of its own until the
// connection ends or a line is not a valid request. Returns the process's exit status: 0
// when the connection ended, non-zero when the dial failed (its error on standard error).
int startServer(std::string_view address);

}  // namespace tarsel::bridge
