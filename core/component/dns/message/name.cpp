#include "component/dns/message/name.h"

namespace tarsel::component::dns::message {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that presentation form escapes with a backslash rather than as \DDD.
bool IsSpecial(uint8_t c) {
  switch (c) {
    case '.':
    case '\\':
    case '"':
    case '(':
    case ')':
    case ';':
    case ' ':
    case '@':
    case '$':
      return true;
    default:
      return false;
  }
}

Error BadName(std::string_view name, std::string_view why) {
  return Errorf("bad domain name %q: %s", name, why);
}

}  // namespace

Result<std::string> NameToWire(std::string_view name) {
  std::string wire;
  if (name.empty() || name == ".") return wire;
  size_t label_start = 0;  // where the length byte of the current label sits
  wire.push_back('\0');
  bool ended_with_dot = false;
  auto finish_label = [&]() -> Error {
    size_t length = wire.size() - label_start - 1;
    if (length == 0) return BadName(name, "empty label");
    if (length > kMaxLabelLength) return BadName(name, "label longer than 63 bytes");
    // The final zero byte comes on top of the labels.
    if (wire.size() + 1 > kMaxNameWireLength) return BadName(name, "longer than 255 bytes");
    wire[label_start] = static_cast<char>(length);
    return {};
  };
  for (size_t i = 0; i < name.size(); ++i) {
    if (ended_with_dot) {
      label_start = wire.size();
      wire.push_back('\0');
      ended_with_dot = false;
    }
    char c = name[i];
    if (c == '\\') {
      if (i + 1 >= name.size()) return BadName(name, "escape at the end");
      if (IsDigit(name[i + 1])) {
        if (i + 3 >= name.size() || !IsDigit(name[i + 2]) || !IsDigit(name[i + 3])) {
          return BadName(name, "short \\DDD escape");
        }
        int v = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
        if (v > 255) return BadName(name, "\\DDD escape above 255");
        wire.push_back(static_cast<char>(v));
        i += 3;
      } else {
        wire.push_back(name[i + 1]);
        i += 1;
      }
    } else if (c == '.') {
      if (Error err = finish_label()) return err;
      ended_with_dot = true;
    } else {
      wire.push_back(c);
    }
  }
  if (!ended_with_dot) {
    if (Error err = finish_label()) return err;
  }
  return wire;
}

void AppendLabelText(std::string& out, std::span<const uint8_t> label) {
  // Runs of bytes that need no escape go in one piece: names of queries are read per query.
  const char* text = reinterpret_cast<const char*>(label.data());
  size_t run = 0;  // where the current run of plain bytes starts
  for (size_t i = 0; i < label.size(); ++i) {
    const uint8_t c = label[i];
    const bool special = IsSpecial(c);
    if (!special && c >= 0x21 && c <= 0x7e) continue;
    out.append(text + run, i - run);
    run = i + 1;
    out.push_back('\\');
    if (special) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>('0' + c / 100));
      out.push_back(static_cast<char>('0' + c / 10 % 10));
      out.push_back(static_cast<char>('0' + c % 10));
    }
  }
  out.append(text + run, label.size() - run);
}

std::string Fqdn(std::string_view name) {
  std::string out(name);
  if (out.empty()) return ".";
  // A final dot counts only when it is not escaped: count the backslashes before it.
  if (out.back() == '.') {
    size_t slashes = 0;
    for (size_t i = out.size() - 1; i > 0 && out[i - 1] == '\\'; --i)
      ++slashes;
    if (slashes % 2 == 0) return out;
  }
  out.push_back('.');
  return out;
}

}  // namespace tarsel::component::dns::message
