/*
 * Turns the raw text settings of a ClientConfig into a form a client can use, and later picks the
 * data cipher from what the server pushed. Prepare normalises the fields in place, lets
 * ValidateInstallScriptSubset judge the normalised values, then decodes whichever wrapping key was
 * given into its byte field. The first failure ends this run and is returned, so fields changed
 * before it keep their new values. RemoteAddress, transitionWindow and NegotiateCipher change
 * nothing in the config; they read its fields, so Prepare has to come first wherever normalised
 * values matter.
 */
#include "transport/openvpn/client_config.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/strfmt/sprintf.h"
#include "common/utils/hex_value.h"
#include "transport/openvpn/control_protection.h"
#include "transport/openvpn/normalize.h"
#include "transport/openvpn/text_split.h"

namespace tarsel::transport::openvpn {

namespace {

// The error texts in ValidateInstallScriptSubset index these two lists entry by entry, so a new
// name needs another %s and index there, or the message leaves it out. Matching is exact and
// case-sensitive, which is why names are normalised first.
constexpr std::string_view kCiphers[] = {"AES-128-GCM",      "AES-192-GCM", "AES-256-GCM",
                                         "AES-128-CBC",      "AES-192-CBC", "AES-256-CBC",
                                         "CHACHA20-POLY1305"};
constexpr std::string_view kDigests[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

// Whitespace-only text counts as unset, so an inline block holding just a newline is treated like
// a missing one.
bool Blank(std::string_view s) {
  return TrimSpace(s).empty();
}
// Looks for the opening marker and parses nothing: a block with a broken body still passes here.
bool HasPEMBlock(std::string_view s) {
  return s.find("-----BEGIN ") != std::string_view::npos;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A list in its plain form: elements between square brackets, separated by blanks.
std::string PlainList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out + "]";
}

using common::utils::HexValue;

}  // namespace

bool isSupportedCipher(std::string_view c) {
  return std::find(std::begin(kCiphers), std::end(kCiphers), c) != std::end(kCiphers);
}

bool isSupportedAuth(std::string_view a) {
  return std::find(std::begin(kDigests), std::end(kDigests), a) != std::end(kDigests);
}

Error PrepareConfig(ClientConfig* c) {
  if (c == nullptr) return Error::New("nil openvpn client config");
  return c->Prepare();
}

// An Error tests true when it holds a failure, so the empty one returned at the end means success.
Error ClientConfig::Prepare() {
  RemoteHost = std::string(TrimSpace(RemoteHost));
  Proto = normalizeProto(Proto);
  // The default applies before trimming: "" becomes "tun", while "  " is trimmed to "" and then
  // refused by the check on Dev.
  if (Dev.empty()) Dev = "tun";
  Dev = ToLower(TrimSpace(Dev));
  Cipher = normalizeCipher(Cipher);
  Auth = normalizeAuth(Auth);
  CompLZO = normalizeCompLZO(CompLZO);
  // Has to follow the normalising, since it compares exact spellings, and precede the decoding: it
  // lets through at most one of the three key texts, so at most one block below runs.
  if (Error err = ValidateInstallScriptSubset()) return err;
  if (!Blank(TLSAuth)) {
    auto k = DecodeStaticKey(TLSAuth);
    if (!k) return Errorf("parse tls-auth key: %w", k.error());
    TLSAuthKey = std::move(*k);
  }
  if (!Blank(TLSCrypt)) {
    auto k = DecodeStaticKey(TLSCrypt);
    if (!k) return Errorf("parse tls-crypt key: %w", k.error());
    TLSCryptKey = std::move(*k);
  }
  // This format carries two parts: the client key itself and a wrapped key, kept apart in separate
  // fields.
  if (!Blank(TLSCryptV2)) {
    auto k = DecodeTLSCryptV2ClientKey(TLSCryptV2);
    if (!k) return Errorf("parse tls-crypt-v2 client key: %w", k.error());
    TLSCryptV2Key = std::move(k->client_key);
    TLSCryptV2WrappedKey = std::move(k->wrapped_key);
  }
  return {};
}

// Reports the first problem found, so the order of the checks decides which message a config with
// several faults gets.
Error ClientConfig::ValidateInstallScriptSubset() const {
  if (RemoteHost.empty() || RemotePort == 0)
    return Error::New("openvpn config requires remote host and port");
  if (Dev != "tun") return Errorf("unsupported openvpn dev %q: only dev tun is supported", Dev);
  if (Proto != "udp" && Proto != "tcp")
    return Errorf("unsupported openvpn proto %q: only udp and tcp are supported", Proto);
  if (!isSupportedCipher(Cipher))
    return Errorf("unsupported openvpn cipher %q: only %s, %s, %s, %s, %s, %s and %s are supported",
                  Cipher, kCiphers[0], kCiphers[1], kCiphers[2], kCiphers[3], kCiphers[4],
                  kCiphers[5], kCiphers[6]);
  if (!isSupportedAuth(Auth))
    return Errorf("unsupported openvpn auth %q: only %s, %s, %s, %s and %s are supported", Auth,
                  kDigests[0], kDigests[1], kDigests[2], kDigests[3], kDigests[4]);
  // Empty is accepted and means no direction was given. The value is compared as it stands,
  // without trimming.
  if (!KeyDirection.empty() && KeyDirection != "0" && KeyDirection != "1")
    return Errorf("unsupported openvpn key-direction %q: only '1' and '0' are supported",
                  KeyDirection);
  if (!Blank(TLSAuth) && !Blank(TLSCrypt))
    return Error::New("openvpn tls-auth and tls-crypt are mutually exclusive");
  if (!Blank(TLSCryptV2) && (!Blank(TLSAuth) || !Blank(TLSCrypt)))
    return Error::New("openvpn tls-crypt-v2 is mutually exclusive with tls-auth and tls-crypt");
  if (Blank(CA)) return Errorf("openvpn config requires inline <%s> block", "ca");
  if (!HasPEMBlock(CA)) return Error::New("inline <ca> block is not PEM");
  // Either half of the pair selects certificate authentication and then demands the other. With
  // neither, a username is required; the password is not checked in either case.
  if (!Blank(Cert) || !Blank(Key)) {
    if (Blank(Cert) || Blank(Key))
      return Error::New("openvpn cert and key must both be set when using client certificate auth");
    if (!HasPEMBlock(Cert)) return Error::New("inline <cert> block is not PEM");
    if (!HasPEMBlock(Key)) return Error::New("inline <key> block is not PEM");
  } else if (Blank(Username)) {
    return Error::New("openvpn requires either cert+key or username (auth-user-pass)");
  }
  // Zero passes these checks and is also the default of the three durations; negative values alone
  // are refused.
  if (PingInterval.count() < 0) return Error::New("openvpn ping interval must be positive");
  if (PingRestart.count() < 0) return Error::New("openvpn ping restart must be positive");
  if (TransitionWindow.count() < 0)
    return Error::New("openvpn transition window must be non-negative");
  return {};
}

std::string ClientConfig::RemoteAddress() const {
  // A colon in the host marks an IPv6 literal, whose brackets keep the port apart: 2001:db8::1
  // with port 1194 gives [2001:db8::1]:1194.
  if (RemoteHost.find(':') != std::string::npos)
    return "[" + RemoteHost + "]:" + std::to_string(RemotePort);
  return RemoteHost + ":" + std::to_string(RemotePort);
}

std::chrono::nanoseconds ClientConfig::transitionWindow() const {
  // The flag tells an explicit zero from an unset field: zero with the flag set stays zero, zero
  // without it becomes one hour. A positive value counts even without the flag.
  if (TransitionWindowSet || TransitionWindow.count() > 0) return TransitionWindow;
  return std::chrono::hours(1);
}

Result<std::string> ClientConfig::NegotiateCipher(const std::vector<std::string>& server_ciphers,
                                                  std::string_view server_cipher) const {
  // The server encrypts with the cipher it pushed (or the list entry both sides share), so
  // that choice decides; the fallback stands in only when the server names no cipher at all.
  if (server_ciphers.empty() && server_cipher.empty()) {
    // Prepare leaves FallbackCipher and DataCiphers as written, so both are normalised here at the
    // time of use.
    if (!FallbackCipher.empty()) return normalizeCipher(FallbackCipher);
    return Cipher;
  }
  std::vector<std::string> offered;
  for (const std::string& c : DataCiphers)
    offered.push_back(normalizeCipher(c));
  const auto offers = [&](const std::string& name) {
    return std::find(offered.begin(), offered.end(), name) != offered.end();
  };
  if (!server_cipher.empty()) {
    const std::string pushed = normalizeCipher(server_cipher);
    if (!isSupportedCipher(pushed))
      return Errorf("server pushed unsupported cipher %q", server_cipher);
    // An empty DataCiphers means no restriction beyond the supported set. The server's list has no
    // say once a cipher is pushed; it appears just in the error text.
    if (!DataCiphers.empty() && !offers(pushed)) {
      const std::vector<std::string> server =
          server_ciphers.empty() ? std::vector<std::string>{std::string(server_cipher)}
                                 : server_ciphers;
      return Errorf("no common data cipher between client %v and server %v", PlainList(DataCiphers),
                    PlainList(server));
    }
    return pushed;
  }
  // Walks the server's list, so its order of preference wins over the client's. Without
  // DataCiphers, {"BF-CBC", "aes-256-gcm"} skips the first as unsupported and yields AES-256-GCM.
  for (const std::string& entry : server_ciphers) {
    const std::string name = normalizeCipher(entry);
    if (DataCiphers.empty() ? isSupportedCipher(name) : offers(name)) return name;
  }
  const std::vector<std::string> client =
      DataCiphers.empty() ? std::vector<std::string>{Cipher} : DataCiphers;
  return Errorf("no common data cipher between client %v and server %v", PlainList(client),
                PlainList(server_ciphers));
}

// Joins the hex digits of the remaining lines before decoding, so a byte may even span two lines.
// A full key is 512 digits, for example 16 lines of 32.
Result<std::vector<uint8_t>> DecodeStaticKey(std::string_view text) {
  std::string hex;
  for (std::string_view raw : SplitAll(text, "\n")) {
    // Trimming also removes the carriage return of files with CRLF line ends, which would
    // otherwise count as a bad digit.
    const std::string_view line = TrimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("-----BEGIN OpenVPN Static key", 0) == 0 ||
        line.rfind("-----END OpenVPN Static key", 0) == 0)
      continue;
    hex += line;
  }
  if (hex.size() % 2 != 0) {
    // Wiped before the buffer is freed; OPENSSL_cleanse is used because a plain memset before
    // release may be optimised away.
    OPENSSL_cleanse(hex.data(), hex.size());
    return Error::New("encoding/hex: odd length hex string");
  }
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // HexValue gives a negative number for a non-hex character. The offset reported below counts
    // joined digits, not file characters: "0g" fails at offset 1.
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(hex.data(), hex.size());
      OPENSSL_cleanse(out.data(), out.size());
      // The offending byte would be key material: the text names only its position.
      return Errorf("encoding/hex: invalid byte at offset %d", 2 * i + (hi < 0 ? 0 : 1));
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  OPENSSL_cleanse(hex.data(), hex.size());
  // Checked after decoding, so a bad digit is reported ahead of a wrong length. Text without
  // digits ends here with length 0.
  if (out.size() != 256) {
    const size_t n = out.size();
    OPENSSL_cleanse(out.data(), out.size());
    return Errorf("invalid static key length %d, expected 256 bytes", n);
  }
  return out;
}

}  // namespace tarsel::transport::openvpn
