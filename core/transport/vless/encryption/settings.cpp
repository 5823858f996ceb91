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

// The client's own item: "0rtt" or "1rtt".
bool ParseRtt(std::string_view rtt, ClientSettings& s) {
  s.zero_rtt = rtt == "0rtt";
  return s.zero_rtt || rtt == "1rtt";
}

// The server's own item: a number of seconds or a range of them ("a-b"), an "s" after it
// allowed.
bool ParseLifetime(std::string_view lifetime, ServerSettings& s) {
  if (!lifetime.empty() && lifetime.back() == 's') lifetime.remove_suffix(1);
  const size_t dash = lifetime.find('-');
  const auto from = ParseSeconds(lifetime.substr(0, dash));
  if (!from) return false;
  s.seconds_from = *from;
  if (dash != std::string_view::npos) {
    const auto to = ParseSeconds(lifetime.substr(dash + 1));
    if (!to) return false;
    s.seconds_to = *to;
  }
  return true;
}

// Both sides' settings: "none" (or nothing) for none, else items split at dots: the method, the
// mode, the side's own item (`parse_own`), then keys of 32 or `other_key_size` bytes with
// padding among them. A failure is `invalid_format` with the text.
template <class Settings, class ParseOwn>
Result<std::optional<Settings>> ParseSettings(std::string_view text,
                                              std::string_view invalid_format,
                                              size_t other_key_size, ParseOwn parse_own) {
  if (text.empty() || text == "none") return std::optional<Settings>{};
  const Error invalid = Errorf(invalid_format, std::string(text));
  const auto items = SplitSettings(text);
  if (items.size() < 4 || items[0] != "mlkem768x25519plus") return invalid;
  Settings s;
  const auto mode = ParseMode(items[1]);
  if (!mode) return invalid;
  s.xor_mode = *mode;
  if (!parse_own(items[2], s)) return invalid;
  if (!ParseKeysAndPadding(items, 32, other_key_size, s.keys, s.padding)) return invalid;
  return std::optional<Settings>(std::move(s));
}

}  // namespace

Result<std::optional<ClientSettings>> ParseClientSettings(std::string_view text) {
  return ParseSettings<ClientSettings>(text, "invaild vless encryption value: %s", 1184, ParseRtt);
}

Result<std::optional<ServerSettings>> ParseServerSettings(std::string_view text) {
  return ParseSettings<ServerSettings>(text, "invaild vless decryption value: %s", 64,
                                       ParseLifetime);
}

}  // namespace tarsel::transport::vless::encryption
