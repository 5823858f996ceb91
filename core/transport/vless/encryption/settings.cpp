#include "transport/vless/encryption/settings.h"

#include <charconv>

#include "common/utils/base64.h"

namespace tarsel::transport::vless::encryption {

namespace {

constexpr size_t kMinKeyText = 20;

std::vector<std::string_view> SplitSettings(std::string_view text) {
  std::vector<std::string_view> items;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find('.', start);
    if (at == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<int> ParseMode(std::string_view s) {
  if (s == "native") return kNative;
  if (s == "xorpub") return kXorPub;
  if (s == "random") return kRandom;
  return std::nullopt;
}

// Keys and padding items after the third item; false when a key does not decode to one of
// the allowed sizes.
bool ParseKeysAndPadding(const std::vector<std::string_view>& items, size_t size_a, size_t size_b,
                         std::vector<std::vector<uint8_t>>& keys, std::string& padding) {
  for (size_t i = 3; i < items.size(); ++i) {
    if (items[i].size() < kMinKeyText) {
      if (!padding.empty()) padding += '.';
      padding += items[i];
      continue;
    }
    auto key = common::utils::DecodeRawURLBase64(items[i]);
    if (!key || (key->size() != size_a && key->size() != size_b)) return false;
    keys.push_back(std::move(*key));
  }
  return true;
}

std::optional<int64_t> ParseSeconds(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::optional<ClientSettings>> ParseClientSettings(std::string_view text) {
  if (text.empty() || text == "none") return std::optional<ClientSettings>{};
  const Error invalid = Errorf("invaild vless encryption value: %s", std::string(text));
  const auto items = SplitSettings(text);
  if (items.size() < 4 || items[0] != "mlkem768x25519plus") return invalid;
  ClientSettings s;
  const auto mode = ParseMode(items[1]);
  if (!mode) return invalid;
  s.xor_mode = *mode;
  if (items[2] == "0rtt") {
    s.zero_rtt = true;
  } else if (items[2] != "1rtt") {
    return invalid;
  }
  if (!ParseKeysAndPadding(items, 32, 1184, s.keys, s.padding)) return invalid;
  return std::optional<ClientSettings>(std::move(s));
}

Result<std::optional<ServerSettings>> ParseServerSettings(std::string_view text) {
  if (text.empty() || text == "none") return std::optional<ServerSettings>{};
  const Error invalid = Errorf("invaild vless decryption value: %s", std::string(text));
  const auto items = SplitSettings(text);
  if (items.size() < 4 || items[0] != "mlkem768x25519plus") return invalid;
  ServerSettings s;
  const auto mode = ParseMode(items[1]);
  if (!mode) return invalid;
  s.xor_mode = *mode;
  std::string_view lifetime = items[2];
  if (!lifetime.empty() && lifetime.back() == 's') lifetime.remove_suffix(1);
  const size_t dash = lifetime.find('-');
  const auto from = ParseSeconds(lifetime.substr(0, dash));
  if (!from) return invalid;
  s.seconds_from = *from;
  if (dash != std::string_view::npos) {
    const auto to = ParseSeconds(lifetime.substr(dash + 1));
    if (!to) return invalid;
    s.seconds_to = *to;
  }
  if (!ParseKeysAndPadding(items, 32, 64, s.keys, s.padding)) return invalid;
  return std::optional<ServerSettings>(std::move(s));
}

}  // namespace tarsel::transport::vless::encryption
