#include "transport/sudoku/obfs/httpmask/tunnel_values.h"

#include <openssl/rand.h>

#include <charconv>

#include "common/convert/base64.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace convert = common::convert;

namespace {

constexpr size_t kPollLineRaw = 16384;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; in a query "+" is a blank. nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (query && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string_view RequestTarget::Query(std::string_view key) const {
  auto it = query.find(key);
  return it == query.end() ? std::string_view{} : std::string_view(it->second);
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  size_t mark = target.find('?');
  std::string_view raw_query =
      mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
  auto path = Unescape(target.substr(0, mark), false);
  if (!path) return std::nullopt;
  RequestTarget out;
  out.path = std::move(*path);
  size_t hash = raw_query.find('#');
  if (hash != std::string_view::npos) raw_query = raw_query.substr(0, hash);
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    auto value =
        Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    // A pair that does not unescape is skipped, as a lenient query reader does.
    if (!key || !value) continue;
    out.query.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> StripPathRoot(std::string_view root, std::string_view path) {
  std::string r = NormalizePathRoot(root);
  if (r.empty()) return std::string(path);
  if (!path.starts_with(r + "/")) return std::nullopt;
  return std::string(path.substr(r.size()));
}

std::optional<std::string> NewSessionToken() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::nullopt;
  return convert::EncodeBase64(convert::kRawURLEncoding,
                               {reinterpret_cast<const char*>(raw), sizeof raw});
}

std::optional<uint64_t> ParseUploadSequence(std::string_view text) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0)
    return std::nullopt;
  return n;
}

AuthorizeBody ParseAuthorizeBody(std::string_view body) {
  AuthorizeBody out;
  std::string trimmed = sudoku::TrimSpace(body);
  std::string_view text = trimmed;
  size_t at = text.find("token=");
  if (at != std::string_view::npos) {
    size_t start = at + 6, end = start;
    while (end < text.size() && IsTokenChar(text[end]))
      ++end;
    out.token = text.substr(start, end - start);
  }
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string line = sudoku::TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.starts_with("ed=")) out.early_base64url = line.substr(3);
    if (line == "cap=upload-seq") out.upload_seq = true;
  }
  return out;
}

Result<std::vector<uint8_t>> DecodePollBody(std::string_view body) {
  std::vector<uint8_t> out;
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string line = sudoku::TrimSpace(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    if (line.empty()) continue;
    auto segment = convert::DecodeBase64(convert::kStdEncoding, line);
    if (!segment) return segment.error();
    out.insert(out.end(), segment->begin(), segment->end());
  }
  return out;
}

std::string EncodePollBody(std::string_view raw) {
  std::string out;
  for (size_t at = 0; at < raw.size(); at += kPollLineRaw) {
    out += convert::EncodeBase64(convert::kStdEncoding, raw.substr(at, kPollLineRaw));
    out += '\n';
  }
  return out;
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
