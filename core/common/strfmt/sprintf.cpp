#include "common/strfmt/sprintf.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tarsel::strfmt_detail {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string Hex(std::string_view s, bool upper) {
  static constexpr char lower_digits[] = "0123456789abcdef";
  static constexpr char upper_digits[] = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void Pad(std::string& out, std::string_view body, const FormatSpec& directive) {
  const auto len = static_cast<int>(body.size());
  if (directive.width <= len) {
    out.append(body);
    return;
  }
  const auto fill = static_cast<size_t>(directive.width - len);
  if (directive.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

void FormatText(std::string& out, std::string_view s, const FormatSpec& directive) {
  if (directive.precision >= 0 && static_cast<size_t>(directive.precision) < s.size() &&
      directive.verb != 'q') {
    s = s.substr(0, static_cast<size_t>(directive.precision));
  }
  switch (directive.verb) {
    case 'q':
      Pad(out, Quote(s), directive);
      return;
    case 'x':
      Pad(out, Hex(s, false), directive);
      return;
    case 'X':
      Pad(out, Hex(s, true), directive);
      return;
    default:
      Pad(out, s, directive);
      return;
  }
}

void FormatInteger(std::string& out, long long v, bool is_unsigned, const FormatSpec& directive) {
  std::string body;
  const bool negative = !is_unsigned && v < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  switch (directive.verb) {
    case 'x':
    case 'X':
    case 'o':
    case 'b': {
      // These verbs are libfmt's own presentation types for the same bases.
      const char spec[] = {'{', ':', directive.verb, '}', '\0'};
      body = fmt::format(fmt::runtime(spec), magnitude);
      break;
    }
    case 'c':
      body = std::string(1, static_cast<char>(v));
      break;
    case 'q':
      body = Quote(std::string(1, static_cast<char>(v)));
      break;
    case 'f':
    case 'g':
    case 'e': {
      std::string tmp;
      FormatFloat(tmp,
                  static_cast<double>(is_unsigned ? static_cast<double>(magnitude)
                                                  : static_cast<double>(v)),
                  directive);
      out += tmp;
      return;
    }
    default:
      body = fmt::format("{}", magnitude);
      break;
  }
  if (directive.sharp && (directive.verb == 'x' || directive.verb == 'X')) body = "0x" + body;
  std::string sign = negative ? "-" : (directive.plus ? "+" : (directive.space ? " " : ""));
  if (directive.precision >= 0 && static_cast<int>(body.size()) < directive.precision) {
    body.insert(0, static_cast<size_t>(directive.precision) - body.size(), '0');
  }
  const int total = static_cast<int>(sign.size() + body.size());
  if (directive.zero && !directive.minus && directive.precision < 0 && directive.width > total) {
    body.insert(0, static_cast<size_t>(directive.width - total), '0');
  }
  Pad(out, sign + body, directive);
}

void FormatFloat(std::string& out, double v, const FormatSpec& directive) {
  std::string body;
  const int p = directive.precision;
  switch (directive.verb) {
    case 'f':
    case 'F':
      body = fmt::format("{:.{}f}", v, p < 0 ? 6 : p);
      break;
    case 'e':
      body = p < 0 ? fmt::format("{:e}", v) : fmt::format("{:.{}e}", v, p);
      break;
    case 'g':
      body = p < 0 ? fmt::format("{}", v) : fmt::format("{:.{}g}", v, p);
      break;
    default:
      body = fmt::format("{}", v);
      break;
  }
  if (directive.plus && v >= 0) body.insert(0, "+");
  if (directive.zero && !directive.minus && directive.width > static_cast<int>(body.size())) {
    const size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    body.insert(at, static_cast<size_t>(directive.width) - body.size(), '0');
  }
  Pad(out, body, directive);
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

std::string Render(std::string_view format, std::span<const ArgRef> args,
                   std::vector<size_t>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FormatSpec directive;
    size_t j = i + 1;
    for (; j < format.size(); ++j) {
      const char f = format[j];
      if (f == '-')
        directive.minus = true;
      else if (f == '+')
        directive.plus = true;
      else if (f == '#')
        directive.sharp = true;
      else if (f == ' ')
        directive.space = true;
      else if (f == '0')
        directive.zero = true;
      else
        break;
    }
    // A width or precision above a million is no number (as in Go): the rest of the format
    // is consumed and the directive ends without a verb.
    auto read_number = [&](int& into) {
      if (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        into = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
          into = into * 10 + (format[j] - '0');
          ++j;
          if (into > 1000000) {
            into = -1;
            j = format.size();
            return;
          }
        }
      }
    };
    read_number(directive.width);
    if (j < format.size() && format[j] == '.') {
      ++j;
      directive.precision = 0;
      read_number(directive.precision);
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    directive.verb = format[j];
    i = j;
    if (directive.verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next_arg >= args.size()) {
      out += "%!";
      out.push_back(directive.verb);
      out += "(MISSING)";
      continue;
    }
    if (wrapped != nullptr && directive.verb == 'w') wrapped->push_back(next_arg);
    const ArgRef& arg = args[next_arg++];
    arg.render(out, arg.value, directive);
  }
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      args[k].render(out, args[k].value, FormatSpec{});
    }
    out += ")";
  }
  return out;
}

}  // namespace tarsel::strfmt_detail
