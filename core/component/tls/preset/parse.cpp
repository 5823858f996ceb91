#include "component/tls/preset/parse.h"

#include <sstream>
#include <vector>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::preset {

namespace {

namespace ext = handshake::extension;
using handshake::Bytes;
using handshake::ExtensionLayout;

enum class Args { kNone, kCodes, kProtocols, kBody };

struct KnownExtension {
  const char* name;
  uint16_t type;
  Args args;
};

const KnownExtension kExtensions[] = {
    {"GREASE", handshake::kGrease, Args::kBody},
    {"server_name", ext::kServerName, Args::kNone},
    {"status_request", ext::kStatusRequest, Args::kBody},
    {"supported_groups", ext::kSupportedGroups, Args::kCodes},
    {"ec_point_formats", ext::kEcPointFormats, Args::kBody},
    {"signature_algorithms", ext::kSignatureAlgorithms, Args::kCodes},
    {"alpn", ext::kAlpn, Args::kProtocols},
    {"signed_certificate_timestamp", ext::kSignedCertificateTimestamp, Args::kBody},
    {"padding", ext::kPadding, Args::kNone},
    {"encrypt_then_mac", ext::kEncryptThenMac, Args::kBody},
    {"extended_master_secret", ext::kExtendedMasterSecret, Args::kBody},
    {"compress_certificate", ext::kCompressCertificate, Args::kCodes},
    {"record_size_limit", ext::kRecordSizeLimit, Args::kBody},
    {"delegated_credentials", ext::kDelegatedCredentials, Args::kCodes},
    {"session_ticket", ext::kSessionTicket, Args::kBody},
    {"pre_shared_key", ext::kPreSharedKey, Args::kNone},
    {"early_data", ext::kEarlyData, Args::kBody},
    {"supported_versions", ext::kSupportedVersions, Args::kCodes},
    {"psk_key_exchange_modes", ext::kPskKeyExchangeModes, Args::kBody},
    {"signature_algorithms_cert", ext::kSignatureAlgorithmsCert, Args::kCodes},
    {"key_share", ext::kKeyShare, Args::kCodes},
    {"application_settings", ext::kApplicationSettings, Args::kProtocols},
    {"application_settings_old", ext::kApplicationSettingsOld, Args::kProtocols},
    {"encrypted_client_hello", ext::kEncryptedClientHello, Args::kNone},
    {"renegotiation_info", ext::kRenegotiationInfo, Args::kBody},
};

bool HexDigit(char c, uint8_t& out) {
  if (c >= '0' && c <= '9')
    out = static_cast<uint8_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    out = static_cast<uint8_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    out = static_cast<uint8_t>(c - 'A' + 10);
  else
    return false;
  return true;
}

bool ParseHex(const std::string& text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t hi = 0, lo = 0;
    if (!HexDigit(text[i], hi) || !HexDigit(text[i + 1], lo)) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool ParseCode(const std::string& word, uint16_t& out) {
  if (word == "GREASE") {
    out = handshake::kGrease;
    return true;
  }
  Bytes b;
  if (word.size() != 4 || !ParseHex(word, b)) return false;
  out = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool YesNo(const std::vector<std::string>& words, bool& out) {
  if (words.size() != 2 || (words[1] != "yes" && words[1] != "no")) return false;
  out = words[1] == "yes";
  return true;
}

}  // namespace

Result<Preset> ParsePreset(const std::string& text) {
  Preset p;
  p.layout.cipher_suites.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    auto fail = [&](const std::string& what) { return Errorf("preset line %d: %s", number, what); };
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
      words.push_back(w);
    if (words.empty()) continue;
    const std::string& key = words[0];
    if (key == "client" && words.size() == 2) {
      p.client = words[1];
    } else if (key == "version" && words.size() == 2) {
      p.version = words[1];
    } else if (key == "suites") {
      for (size_t i = 1; i < words.size(); ++i) {
        uint16_t code = 0;
        if (!ParseCode(words[i], code)) return fail("bad cipher suite " + words[i]);
        p.layout.cipher_suites.push_back(code);
      }
    } else if (key == "compression" && words.size() == 2) {
      p.layout.compression_methods.clear();
      if (!ParseHex(words[1], p.layout.compression_methods) || p.layout.compression_methods.empty())
        return fail("bad compression methods");
    } else if (key == "session-id") {
      if (!YesNo(words, p.layout.session_id)) return fail("session-id takes yes or no");
    } else if (key == "shuffle") {
      if (!YesNo(words, p.layout.shuffle_extensions)) return fail("shuffle takes yes or no");
    } else if (key == "extension" && words.size() >= 2) {
      const KnownExtension* known = nullptr;
      for (const auto& k : kExtensions)
        if (words[1] == k.name) known = &k;
      if (known == nullptr) return fail("unknown extension " + words[1]);
      ExtensionLayout e;
      e.type = known->type;
      for (size_t i = 2; i < words.size(); ++i) {
        switch (known->args) {
          case Args::kNone:
            return fail(words[1] + " takes no arguments");
          case Args::kCodes: {
            uint16_t code = 0;
            if (!ParseCode(words[i], code)) return fail("bad code " + words[i]);
            e.values.push_back(code);
            break;
          }
          case Args::kProtocols:
            e.protocols.push_back(words[i]);
            break;
          case Args::kBody:
            if (!ParseHex(words[i], e.data)) return fail("bad hexadecimal " + words[i]);
            break;
        }
      }
      p.layout.extensions.push_back(std::move(e));
    } else {
      return fail("cannot read \"" + line + "\"");
    }
  }
  if (p.client.empty() || p.version.empty()) return Error::New("preset: client or version missing");
  if (p.layout.cipher_suites.empty()) return Error::New("preset: no cipher suites");
  return p;
}

}  // namespace tarsel::component::tls::preset
