#include "transport/wireguard/set_text.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "transport/wireguard/decimal.h"

namespace tarsel::transport::wireguard {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error KeyError(std::string_view name, std::string_view value) {
  // The value is a secret or part of one: only its length is told.
  if (value.size() != 64)
    return Errorf("invalid %s: %d hex digits, want 64", std::string(name),
                  static_cast<int>(value.size()));
  return Errorf("invalid %s: not hex", std::string(name));
}

// Outside text shown in an error, cut short: a long value is no help to read, and a key written
// under the wrong name must not come back whole.
std::string Shown(std::string_view text) {
  constexpr size_t kMost = 24;
  if (text.size() <= kMost) return std::string(text);
  return std::string(text.substr(0, kMost)) + "...";
}

Error LineError(int line, std::string_view what) {
  return Errorf("line %d: %s", line, std::string(what));
}

// Nothing when the key is an AmneziaWG one and its value is good; an empty error when the key
// is not one of them.
std::optional<Error> ParseAmneziaKey(std::string_view key, std::string_view value,
                                     DeviceSetting& out) {
  AmneziaSetting& a = out.amnezia;
  auto number = [&](std::optional<uint32_t>& to) -> std::optional<Error> {
    auto v = ParseDecimal<uint32_t>(value);
    if (!v) return Errorf("invalid %s %q", std::string(key), Shown(value));
    to = *v;
    return std::nullopt;
  };
  if (key == "jc") return number(a.junk_count);
  if (key == "jmin") return number(a.junk_min);
  if (key == "jmax") return number(a.junk_max);
  if (key.size() == 2 && key[1] >= '1' && key[1] <= '4') {
    const size_t i = static_cast<size_t>(key[1] - '1');
    if (key[0] == 's') return number(a.padding[i]);
    if (key[0] == 'h') {
      auto range = ParseHeaderRange(value);
      if (!range) return Errorf("invalid %s %q", std::string(key), Shown(value));
      a.headers[i] = *range;
      return std::nullopt;
    }
  }
  if (key.size() == 2 && key[0] == 'i' && key[1] >= '1' && key[1] <= '5') {
    auto tags = ParseSignature(value);
    if (!tags) return Wrap(tags.error(), "invalid " + std::string(key));
    a.signatures[static_cast<size_t>(key[1] - '1')] = std::move(*tags);
    return std::nullopt;
  }
  if (key == "j1" || key == "j2" || key == "j3" || key == "itime") {
    out.ignored_keys.emplace_back(key);
    return std::nullopt;
  }
  return Error();
}

}  // namespace

bool AmneziaSetting::Any() const {
  auto set = [](const auto& v) { return v.has_value(); };
  return junk_count || junk_min || junk_max || std::ranges::any_of(padding, set) ||
         std::ranges::any_of(headers, set) || std::ranges::any_of(signatures, set);
}

void AmneziaSetting::ApplyTo(AmneziaSettings& s) const {
  if (junk_count) s.junk_count = *junk_count;
  if (junk_min) s.junk_min = *junk_min;
  if (junk_max) s.junk_max = *junk_max;
  for (size_t i = 0; i < 4; ++i) {
    if (padding[i]) s.padding[i] = *padding[i];
    if (headers[i]) s.headers[i] = *headers[i];
  }
  for (size_t i = 0; i < 5; ++i)
    if (signatures[i]) s.signatures[i] = *signatures[i];
}

std::optional<Key> ParseHexKey(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Key k;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return k;
}

std::optional<boost::asio::ip::udp::endpoint> ParseEndpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  const auto port = ParseDecimal<uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return std::nullopt;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return boost::asio::ip::udp::endpoint(ip, *port);
}

Result<DeviceSetting> ParseSetText(std::string_view text) {
  DeviceSetting out;
  PeerSetting* peer = nullptr;
  int line_number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_number;
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return LineError(line_number, "missing \"=\"");
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);

    if (key == "public_key") {
      auto k = ParseHexKey(value);
      if (!k) return KeyError(key, value);
      out.peers.push_back({});
      peer = &out.peers.back();
      peer->public_key = *k;
      continue;
    }
    if (!peer) {
      if (key == "private_key") {
        auto k = ParseHexKey(value);
        if (!k) return KeyError(key, value);
        out.private_key = *k;
      } else if (key == "listen_port") {
        auto port = ParseDecimal<uint16_t>(value);
        if (!port) return Errorf("invalid listen_port %q", Shown(value));
        out.listen_port = *port;
      } else if (key == "fwmark") {
        auto mark = ParseDecimal<uint32_t>(value);
        if (!mark) return Errorf("invalid fwmark %q", Shown(value));
        out.fwmark = *mark;
      } else if (key == "replace_peers") {
        if (value != "true") return Errorf("invalid replace_peers %q", Shown(value));
        out.replace_peers = true;
      } else if (auto err = ParseAmneziaKey(key, value, out)) {
        if (!*err) return Errorf("unknown interface key %q", Shown(key));
        return *err;
      }
      continue;
    }
    if (key == "remove" || key == "update_only" || key == "replace_allowed_ips") {
      if (value != "true") return Errorf("invalid %s %q", Shown(key), Shown(value));
      (key == "remove"        ? peer->remove
       : key == "update_only" ? peer->update_only
                              : peer->replace_allowed_ips) = true;
    } else if (key == "preshared_key") {
      auto k = ParseHexKey(value);
      if (!k) return KeyError(key, value);
      peer->preshared_key = *k;
    } else if (key == "endpoint") {
      auto ep = ParseEndpoint(value);
      if (!ep) return Errorf("invalid endpoint %q", Shown(value));
      peer->endpoint = *ep;
    } else if (key == "persistent_keepalive_interval") {
      auto seconds = ParseDecimal<uint16_t>(value);
      if (!seconds) return Errorf("invalid persistent_keepalive_interval %q", Shown(value));
      peer->persistent_keepalive = *seconds;
    } else if (key == "allowed_ip") {
      auto prefix = ParseIpPrefix(value);
      if (!prefix) return Errorf("invalid allowed_ip %q", Shown(value));
      peer->allowed_ips.push_back(*prefix);
    } else if (key == "protocol_version") {
      if (value != "1") return Errorf("invalid protocol_version %q", Shown(value));
    } else {
      return Errorf("unknown peer key %q", Shown(key));
    }
  }
  return out;
}

}  // namespace tarsel::transport::wireguard
