#include "component/easytier/config.h"

#include <fmt/format.h>

#include "common/strfmt/sprintf.h"
#include "common/utils/text.h"

namespace tarsel::component::easytier {

using common::utils::TrimSpace;

namespace {

constexpr std::string_view kPeerPublicKeyNames[] = {"peer-public-key", "peer_public_key"};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Percent-decoding that leaves "+" as it is (a path, not a form).
Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))
      return Errorf("invalid URL escape %q", std::string(text.substr(i, 3)));
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// The checks a URL parser makes that a peer entry can fail: control characters, a missing
// scheme before a colon, and broken escapes outside the query.
Error CheckURL(std::string_view uri) {
  for (char c : uri) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Errorf("parse %q: net/url: invalid control character in URL", std::string(uri));
  }
  if (!uri.empty() && uri.front() == ':')
    return Errorf("parse %q: missing protocol scheme", std::string(uri));
  std::string_view before_query = uri.substr(0, uri.find_first_of("?#"));
  if (auto decoded = PercentDecode(before_query); !decoded)
    return Errorf("parse %q: %w", std::string(uri), decoded.error());
  if (const size_t slashes = before_query.find("//"); slashes != std::string_view::npos) {
    std::string_view authority = before_query.substr(slashes + 2);
    authority = authority.substr(0, authority.find('/'));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    const size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
    const size_t colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
    std::string_view port =
        colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    for (char c : port.substr(port.empty() ? 0 : 1)) {
      if (c < '0' || c > '9')
        return Errorf("parse %q: invalid port %q after host", std::string(uri), std::string(port));
    }
  }
  return {};
}

void WriteStringField(std::string& out, std::string_view key, std::string_view value) {
  out += fmt::format("{} = {}\n", key, QuoteTOMLString(value));
}

void WriteStringArrayField(std::string& out, std::string_view key,
                           const std::vector<std::string>& values) {
  out += fmt::format("{} = [", key);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += QuoteTOMLString(values[i]);
  }
  out += "]\n";
}

void WriteBoolField(std::string& out, std::string_view key, bool value) {
  out += fmt::format("{} = {}\n", key, value ? "true" : "false");
}

void WriteOptionalBoolField(std::string& out, std::string_view key, std::optional<bool> value) {
  if (value) WriteBoolField(out, key, *value);
}

Result<std::vector<Peer>> ParsedPeers(const std::vector<std::string>& entries) {
  std::vector<Peer> peers;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto peer = ParsePeerURI(entries[i]);
    if (!peer) return Errorf("easytier: peers[%d]: %w", i, peer.error());
    peers.push_back(*std::move(peer));
  }
  return peers;
}

std::vector<std::string> EffectiveListeners(const Config& c) {
  if (c.NoListener == true) return {};
  if (!c.Listeners.empty()) return c.Listeners;
  if (c.NoListener == false) return {std::string(kDefaultListener)};
  return {};
}

bool HasSecureModeMaterial(const Config& c) {
  if (!c.LocalPrivateKey.empty() || !c.LocalPublicKey.empty()) return true;
  auto peers = ParsedPeers(c.Peers);
  if (!peers) return false;
  for (const Peer& p : *peers) {
    if (!p.PeerPublicKey.empty()) return true;
  }
  return false;
}

bool SecureModeEnabled(const Config& c) {
  if (c.SecureMode) return *c.SecureMode;
  return HasSecureModeMaterial(c);
}

}  // namespace

Result<Peer> ParsePeerURI(std::string_view entry) {
  std::string_view trimmed = TrimSpace(entry);
  if (trimmed.empty()) return Error::New("uri is required");
  if (Error err = CheckURL(trimmed)) return Errorf("invalid uri: %w", err);
  const size_t query_start = trimmed.find('?');
  const size_t fragment_start = trimmed.find('#');
  if (query_start == std::string_view::npos || query_start > fragment_start)
    return Peer{std::string(trimmed), ""};
  std::string_view query = trimmed.substr(query_start + 1);
  std::string_view fragment;
  if (fragment_start != std::string_view::npos) {
    query = trimmed.substr(query_start + 1, fragment_start - query_start - 1);
    fragment = trimmed.substr(fragment_start);
  }
  std::vector<std::string_view> kept;
  std::optional<std::string> key;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    auto name = PercentDecode(item.substr(0, eq));
    if (!name) return Errorf("invalid uri query: %w", name.error());
    bool is_key = false;
    for (std::string_view k : kPeerPublicKeyNames)
      is_key = is_key || *name == k;
    if (!is_key) {
      kept.push_back(item);
      continue;
    }
    std::string_view raw_value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    auto value = PercentDecode(raw_value);
    if (!value) return Errorf("invalid peer-public-key: %w", value.error());
    key = *std::move(value);
  }
  if (!key) return Peer{std::string(trimmed), ""};
  std::string uri(trimmed.substr(0, query_start));
  for (size_t i = 0; i < kept.size(); ++i) {
    uri += i == 0 ? "?" : "&";
    uri += kept[i];
  }
  uri += fragment;
  return Peer{std::move(uri), *std::move(key)};
}

Error Config::ValidateStructured() const {
  if (TrimSpace(NetworkName).empty()) return Error::New("easytier: network-name is required");
  if (NoListener == true && !Listeners.empty())
    return Error::New("easytier: no-listener cannot be combined with listeners");
  if (Peers.empty() && EffectiveListeners(*this).empty())
    return Error::New(
        fmt::format("easytier: peers is required when listeners are empty; implicit {} is disabled",
                    kPublicDefaultPeerHost));
  if (auto peers = ParsedPeers(Peers); !peers) return peers.error();
  if (!LocalPublicKey.empty() && LocalPrivateKey.empty())
    return Error::New("easytier: local-public-key requires local-private-key");
  if (SecureMode == false && HasSecureModeMaterial(*this))
    return Error::New("easytier: local keys and peer-public-key require secure-mode");
  return {};
}

Result<std::string> Config::RenderTOML() const {
  if (Error err = ValidateStructured()) return err;
  auto peers = ParsedPeers(Peers);
  if (!peers) return peers.error();
  std::string out;
  if (!InstanceName.empty()) WriteStringField(out, "instance_name", InstanceName);
  if (!Hostname.empty()) WriteStringField(out, "hostname", Hostname);
  const bool ipv4_blank = TrimSpace(IPv4).empty();
  if (!ipv4_blank) WriteStringField(out, "ipv4", IPv4);
  if (DHCP || ipv4_blank) WriteBoolField(out, "dhcp", true);
  WriteStringArrayField(out, "listeners", EffectiveListeners(*this));
  if (!MappedListeners.empty()) WriteStringArrayField(out, "mapped_listeners", MappedListeners);
  if (!ExitNodes.empty()) WriteStringArrayField(out, "exit_nodes", ExitNodes);
  out += "\n[network_identity]\n";
  WriteStringField(out, "network_name", NetworkName);
  WriteStringField(out, "network_secret", NetworkSecret);
  if (SecureModeEnabled(*this)) {
    out += "\n[secure_mode]\n";
    WriteBoolField(out, "enabled", true);
    if (!LocalPrivateKey.empty()) WriteStringField(out, "local_private_key", LocalPrivateKey);
    if (!LocalPublicKey.empty()) WriteStringField(out, "local_public_key", LocalPublicKey);
  }
  for (const Peer& peer : *peers) {
    out += "\n[[peer]]\n";
    WriteStringField(out, "uri", peer.URI);
    if (!peer.PeerPublicKey.empty()) WriteStringField(out, "peer_public_key", peer.PeerPublicKey);
  }
  for (const std::string& cidr : ProxyNetworks) {
    out += "\n[[proxy_network]]\n";
    WriteStringField(out, "cidr", cidr);
  }
  out += "\n[flags]\n";
  WriteBoolField(out, "no_tun", true);
  WriteBoolField(out, "bind_device", false);
  WriteOptionalBoolField(out, "accept_dns", AcceptDNS);
  WriteOptionalBoolField(out, "enable_exit_node", EnableExitNode);
  WriteOptionalBoolField(out, "enable_encryption", EnableEncryption);
  if (!EncryptionAlgorithm.empty())
    WriteStringField(out, "encryption_algorithm", EncryptionAlgorithm);
  WriteOptionalBoolField(out, "private_mode", PrivateMode);
  WriteOptionalBoolField(out, "latency_first", LatencyFirst);
  WriteOptionalBoolField(out, "disable_p2p", DisableP2P);
  WriteOptionalBoolField(out, "enable_kcp_proxy", EnableKCPProxy);
  WriteOptionalBoolField(out, "disable_kcp_input", DisableKCPInput);
  WriteOptionalBoolField(out, "enable_quic_proxy", EnableQUICProxy);
  WriteOptionalBoolField(out, "disable_quic_input", DisableQUICInput);
  if (MTU > 0) out += fmt::format("mtu = {}\n", MTU);
  if (!TLDDNSZone.empty()) WriteStringField(out, "tld_dns_zone", TLDDNSZone);
  return out;
}

std::string QuoteTOMLString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto unicode_escape = [&](unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out += kHex[(value >> shift) & 0xf];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
        unicode_escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // DEL above: JSON leaves it raw, but TOML refuses it in a basic string.
    // A multi-byte UTF-8 sequence; a broken one becomes U+FFFD, one byte at a time.
    const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    unsigned code = length == 4 ? c & 0x07 : length == 3 ? c & 0x0f : c & 0x1f;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10ffff));
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      unicode_escape(code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace tarsel::component::easytier
