// Compiles a pattern with PCRE2 and rewrites a name by walking its matches from left to right.
// UnmarshalText must succeed before ReplaceAll is called, because ReplaceAll dereferences the
// compiled code at once. ReplaceAll copies the text between matches, lets expand write the
// replacement for each match, and copies the tail at the end. The code unit width has to be
// defined before pcre2.h is included, since the header picks its 8-bit function names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "adapter/provider/override/name_rewrite.h"

#include <pcre2.h>

#include <optional>

#include "adapter/provider/override/strings.h"

namespace tarsel::adapter::provider::override {

// Owns the compiled pattern. Copies of a NamePattern share one Code through the shared_ptr, and
// the last of them frees it.
struct NamePattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

std::string PcreMessage(int code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return std::string(reinterpret_cast<char*>(message));
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One match: its offsets and those of its groups (PCRE2_UNSET for groups without part).
struct Match {
  const PCRE2_SIZE* ovector = nullptr;
  uint32_t pairs = 0;
};

}  // namespace

Error NamePattern::UnmarshalText(std::string_view text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   PCRE2_UTF, &error, &offset, nullptr);
  // Returns before source_ and code_ are touched, so a failed call keeps the earlier pattern.
  if (code == nullptr) {
    return Errorf("invalid pattern %q at offset %d: %s", std::string(text),
                  static_cast<int64_t>(offset), PcreMessage(error));
  }
  auto holder = std::make_shared<Code>();
  holder->code = code;
  source_ = std::string(text);
  code_ = std::move(holder);
  return {};
}

Result<std::string> NamePattern::ReplaceAll(std::string_view name,
                                            std::string_view substitution) const {
  pcre2_code* code = code_->code;
  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  // Sized from the pattern, so the match data has room for every group. One block serves all
  // matches of the call, and each match overwrites the offsets of the one before.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);

  auto group = [&](const Match& m, uint32_t n) -> std::optional<std::string_view> {
    // A group that took no part in the match has no text. The reference is still valid and expands
    // to nothing, unlike a reference to a missing group.
    if (n >= m.pairs || m.ovector[2 * n] == PCRE2_UNSET) return std::nullopt;
    return name.substr(m.ovector[2 * n], m.ovector[2 * n + 1] - m.ovector[2 * n]);
  };
  auto append_group = [&](std::string& out, const Match& m, uint32_t n) {
    if (auto text = group(m, n)) out.append(*text);
  };
  auto group_number = [&](std::string_view ref) -> std::optional<uint32_t> {
    bool digits = !ref.empty();
    uint64_t n = 0;
    for (char c : ref) {
      // Stopping once n has passed the group count keeps n from overflowing on a long run of
      // digits. The name lookup that follows then finds nothing either.
      if (c < '0' || c > '9' || n > capture_count) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits) {
      if (n > capture_count) return std::nullopt;
      return static_cast<uint32_t>(n);
    }
    // PCRE2 wants a NUL-terminated name, which a string_view does not promise, hence the temporary
    // string.
    const int number = pcre2_substring_number_from_name(
        code, reinterpret_cast<PCRE2_SPTR>(std::string(ref).c_str()));
    if (number < 0) return std::nullopt;
    return static_cast<uint32_t>(number);
  };
  // .NET reads the substitution text itself; PCRE2's own substitution syntax differs.
  auto expand = [&](std::string& out, const Match& m) {
    const auto& s = substitution;
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '$' || i + 1 >= s.size()) {
        out.push_back(s[i++]);
        continue;
      }
      const char next = s[i + 1];
      switch (next) {
        case '$':
          out.push_back('$');
          i += 2;
          continue;
        case '&':
          append_group(out, m, 0);
          i += 2;
          continue;
        case '`':
          out.append(name.substr(0, m.ovector[0]));
          i += 2;
          continue;
        case '\'':
          out.append(name.substr(m.ovector[1]));
          i += 2;
          continue;
        case '+':
          append_group(out, m, capture_count);
          i += 2;
          continue;
        case '_':
          out.append(name);
          i += 2;
          continue;
        default:
          break;
      }
      if (next >= '0' && next <= '9') {
        // Takes every digit, so "$12" means group 12. Group 1 followed by a 2 is written "${1}2".
        size_t end = i + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
          ++end;
        if (auto n = group_number(s.substr(i + 1, end - i - 1))) {
          append_group(out, m, *n);
          i = end;
          continue;
        }
      } else if (next == '{') {
        size_t end = i + 2;
        while (end < s.size() && IsWordByte(s[end]))
          ++end;
        // The braces must hold at least one word byte and be closed. "${}" and "${a-b}" therefore
        // stay as written.
        if (end > i + 2 && end < s.size() && s[end] == '}') {
          if (auto n = group_number(s.substr(i + 2, end - i - 2))) {
            append_group(out, m, *n);
            i = end + 1;
            continue;
          }
        }
      }
      // No reference was recognised. Only the dollar sign is copied here, and the characters after
      // it go through the loop as ordinary text.
      out.push_back('$');
      ++i;
    }
  };

  std::string out;
  size_t last_end = 0;
  size_t start = 0;
  // The position at the very end is tried too, since an empty match can lie there. With "x*"
  // replaced by "-", the name "ab" becomes "-a-b-".
  while (start <= name.size()) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), start,
                               0, data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return Error::New(PcreMessage(rc));
    Match m;
    m.ovector = pcre2_get_ovector_pointer(data.get());
    m.pairs = pcre2_get_ovector_count(data.get());
    const size_t begin = m.ovector[0];
    const size_t end = m.ovector[1];
    // A \K inside a lookaround can report such offsets. The substr calls below need begin to be at
    // least last_end and end to be at least begin.
    if (end < begin || begin < last_end) return Error::New("match ends before it starts");
    out.append(name.substr(last_end, begin - last_end));
    expand(out, m);
    last_end = end;
    if (end > begin) {
      start = end;
    } else {
      size_t width = 1;
      // Moves over a whole character, because in UTF mode a search must not start inside a
      // multi-byte sequence. The skipped character is not lost: last_end stays before it, so the
      // next copy includes it. At the end of the name the width of 1 ends the loop.
      if (end < name.size()) DecodeCharacter(name, end, width);
      start = end + width;
    }
  }
  out.append(name.substr(last_end));
  return out;
}

}  // namespace tarsel::adapter::provider::override
