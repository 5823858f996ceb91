#include "transport/sudoku/config.h"

#include <algorithm>

#include "transport/sudoku/crypto/ed25519_keys.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

using obfs::sudoku::TrimLower;
using obfs::sudoku::TrimSpace;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<std::string> NormalizeCustomPatterns(std::string_view single,
                                                 const std::vector<std::string>& list) {
  if (!list.empty()) return list;
  if (!TrimSpace(single).empty()) return {std::string(single)};
  return {""};
}

}  // namespace

std::vector<TablePtr> ProtocolConfig::TableCandidates() const {
  if (!tables.empty()) return tables;
  if (table) return {table};
  return {};
}

bool ProtocolConfig::LegacyHTTPMask() const {
  if (disable_http_mask) return false;
  std::string mode = TrimLower(http_mask_mode);
  return mode.empty() || mode == "legacy";
}

Error ProtocolConfig::Validate() const {
  if (!table && tables.empty()) return Error::New("table cannot be nil (or provide tables)");
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!tables[i]) return Errorf("tables[%d] cannot be nil", i);
  }
  // A blank key would make every table and record key public.
  if (TrimSpace(key).empty()) return Error::New("key cannot be empty");
  if (aead_method != "aes-128-gcm" && aead_method != "chacha20-poly1305" && aead_method != "none") {
    return Errorf("invalid aead-method: %s, must be one of: aes-128-gcm, chacha20-poly1305, none",
                  aead_method);
  }
  if (padding_min < 0 || padding_min > 100) {
    return Errorf("padding-min must be between 0 and 100, got %d", padding_min);
  }
  if (padding_max < 0 || padding_max > 100) {
    return Errorf("padding-max must be between 0 and 100, got %d", padding_max);
  }
  if (padding_max < padding_min) {
    return Errorf("padding-max (%d) must be >= padding-min (%d)", padding_max, padding_min);
  }
  if (handshake_timeout_seconds < 0) {
    return Errorf("handshake-timeout must be >= 0, got %d", handshake_timeout_seconds);
  }
  std::string mode = TrimLower(http_mask_mode);
  if (!mode.empty() && mode != "legacy" && mode != "stream" && mode != "poll" && mode != "auto" &&
      mode != "ws") {
    return Errorf("invalid http-mask-mode: %s, must be one of: legacy, stream, poll, auto, ws",
                  http_mask_mode);
  }
  std::string root = TrimSpace(http_mask_path_root);
  if (!root.empty()) {
    size_t first = root.find_first_not_of('/');
    size_t last = root.find_last_not_of('/');
    std::string segment = first == std::string::npos ? "" : root.substr(first, last - first + 1);
    if (segment.empty() || segment.find('/') != std::string::npos) {
      return Error::New("invalid http-mask-path-root: must be a single path segment");
    }
    for (char c : segment) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return Errorf("invalid http-mask-path-root: contains invalid character '%c'", c);
    }
  }
  if (auto m = NormalizeMultiplexMode(multiplex); !m)
    return Errorf("invalid multiplex: %w", m.error());
  if (auto m = NormalizeMultiplexMode(http_mask_multiplex); !m) {
    return Errorf("invalid http-mask-multiplex: %w", m.error());
  }
  return {};
}

Error ProtocolConfig::ValidateClient() const {
  if (Error e = Validate()) return e;
  if (server_address.empty()) return Error::New("server address cannot be empty");
  if (target_address.empty()) return Error::New("target address cannot be empty");
  return {};
}

std::string ProtocolConfig::MultiplexMode() const {
  for (const std::string* field : {&http_mask_multiplex, &multiplex}) {
    if (TrimSpace(*field).empty()) continue;
    auto m = NormalizeMultiplexMode(*field);
    return m ? *m : "off";
  }
  return "off";
}

std::pair<int, int> ResolvePadding(std::optional<int> min, std::optional<int> max) {
  constexpr int kDefaultMin = 10, kDefaultMax = 30;
  if (min && max) return {*min, *max};
  if (min) return {*min, std::max(*min, kDefaultMax)};
  if (max) return {std::min(*max, kDefaultMin), *max};
  return {kDefaultMin, kDefaultMax};
}

Result<std::string> NormalizeMultiplexMode(std::string_view mode) {
  std::string m = TrimLower(mode);
  if (m.empty() || m == "off") return std::string("off");
  if (m == "auto" || m == "on") return m;
  return Errorf("%q, must be one of: off, auto, on", mode);
}

Result<std::string> NormalizeTableType(std::string_view type) {
  auto n = obfs::sudoku::NormalizeASCIIMode(type);
  if (!n) {
    return Error::New(
        "table-type must be prefer_ascii, prefer_entropy, up_ascii_down_entropy, or "
        "up_entropy_down_ascii");
  }
  return n;
}

std::string ClientAEADSeed(std::string_view key) {
  std::string trimmed = TrimSpace(key);
  auto raw = crypto::DecodeHex(trimmed);
  if (!raw) return trimmed;
  if (raw->size() == 32 && crypto::IsValidPoint(*raw)) return Lower(trimmed);
  if (raw->size() == 64) {
    auto point = crypto::RecoverPublicKey(trimmed);
    if (point) return crypto::EncodePoint(*point);
  }
  return trimmed;
}

std::string ServerAEADSeed(std::string_view key) {
  return ClientAEADSeed(key);
}

Result<std::vector<TablePtr>> NewTablesWithCustomPatterns(
    std::string_view seed, std::string_view table_type, std::string_view custom_pattern,
    const std::vector<std::string>& patterns) {
  if (auto modes = obfs::sudoku::ParseASCIIMode(table_type); !modes) return modes.error();
  std::vector<TablePtr> out;
  for (const std::string& p : NormalizeCustomPatterns(custom_pattern, patterns)) {
    auto t = obfs::sudoku::NewTableWithCustom(seed, table_type, TrimSpace(p));
    if (!t) return t.error();
    out.push_back(*t);
  }
  return out;
}

Result<std::vector<TablePtr>> NewServerTablesWithCustomPatterns(
    std::string_view seed, std::string_view table_type, std::string_view custom_pattern,
    const std::vector<std::string>& patterns) {
  auto modes = obfs::sudoku::ParseASCIIMode(table_type);
  if (!modes) return modes.error();
  auto list = NormalizeCustomPatterns(custom_pattern, patterns);
  auto out = NewTablesWithCustomPatterns(seed, table_type, custom_pattern, patterns);
  if (!out) return out;
  if (modes->first == "entropy" && !TrimSpace(list.front()).empty()) {
    auto plain = obfs::sudoku::NewTableWithCustom(seed, table_type, "");
    if (!plain) return plain.error();
    out->insert(out->begin(), *plain);
  }
  return out;
}

ProtocolConfig ProtocolConfig::TunnelStreamConfig() const {
  constexpr int kTunnelHandshakeSeconds = 15;
  ProtocolConfig c = *this;
  c.disable_http_mask = true;
  c.handshake_timeout_seconds = std::max(c.handshake_timeout_seconds, kTunnelHandshakeSeconds);
  return c;
}

}  // namespace tarsel::transport::sudoku
