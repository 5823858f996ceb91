/*
 * Turns one argument into text for an Exec value and splits such a value back into arguments. Two
 * layers of escaping are involved: the quoting of a single argument, and the string-value escape
 * over the whole text. Quoting applies the string-value escape last, so splitting has to undo it
 * first, before it looks for quotes and blanks.
 */
#include <string_view>

#include "platform/autostart/autostart.h"

namespace platform::autostart {
namespace {

// Characters that make an argument need quotes.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::optional<std::string> QuoteExecArgument(const std::string& arg) {
  // An empty argument is written as a pair of quotes, since without them it would vanish on
  // splitting.
  bool needs_quotes = arg.empty();
  for (unsigned char c : arg) {
    // Control characters, tab and newline included, refuse the whole argument. The unsigned type
    // matters: as negative chars, UTF-8 bytes from 0x80 up would be refused too.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (kReservedInExec.find(static_cast<char>(c)) != std::string_view::npos) needs_quotes = true;
  }
  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (char c : arg) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (needs_quotes && kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The string-value escape comes on top: each backslash is written twice.
  std::string value;
  for (char c : quoted) {
    // For a$b the quoted form is "a\$b", and the value returned is "a\\$b".
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::optional<std::vector<std::string>> SplitExecValue(const std::string& value) {
  // Undo the string-value escapes first.
  std::string exec;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      exec += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's':
        exec += ' ';
        break;
      case 'n':
        exec += '\n';
        break;
      case 't':
        exec += '\t';
        break;
      case 'r':
        exec += '\r';
        break;
      default:
        exec += next;
    }
  }
  std::vector<std::string> args;
  std::string current;
  // Tells an empty quoted argument from no argument: a pair of quotes sets it while current stays
  // empty, and a run of blanks adds nothing.
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += exec[++i];
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (in_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace platform::autostart
