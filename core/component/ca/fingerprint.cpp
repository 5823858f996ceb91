#include "component/ca/fingerprint.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace tarsel::component::ca {

namespace {

std::vector<uint8_t> Der(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& data) {
  std::array<uint8_t, 32> out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

Error InvalidByte(char c) {
  char text[64];
  std::snprintf(text, sizeof(text), "encoding/hex: invalid byte: U+%04X '%c'",
                static_cast<unsigned char>(c), c);
  return Error::New(text);
}

Result<std::vector<uint8_t>> DecodeHex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    if (hi < 0) return InvalidByte(text[i]);
    if (i + 1 >= text.size()) return Error::New("encoding/hex: odd length hex string");
    int lo = nibble(text[i + 1]);
    if (lo < 0) return InvalidByte(text[i + 1]);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

std::string CalculateFingerprint(const std::vector<uint8_t>& der) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : Sha256(der)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string CalculateFingerprint(X509* cert) {
  return CalculateFingerprint(Der(cert));
}

Error VerifyChain(const std::vector<X509*>& chain, X509_STORE* roots, const std::string& name,
                  const Clock& clock, bool partial) {
  if (chain.empty()) return Error::New("tls: no peer certificates");
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (size_t i = 1; i < chain.size(); ++i)
    sk_X509_push(untrusted, chain[i]);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  Error result;
  if (X509_STORE_CTX_init(ctx, roots, chain[0], untrusted) != 1) {
    result = Error::New("x509: cannot set up the verification");
  } else {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // An address is checked against the certificate's IP entries, a name against its names.
    if (!name.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    if (partial) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (clock) {
      X509_VERIFY_PARAM_set_time(param, std::chrono::system_clock::to_time_t(clock()));
    }
    if (X509_verify_cert(ctx) != 1) {
      result = Error::New(std::string("x509: ") +
                          X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
    }
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  ERR_clear_error();
  return result;
}

Result<ChainCheck> NewFingerprintVerifier(const std::string& fingerprint, Clock clock) {
  static const char* kBrowserNames[] = {"qq",     "360",    "ios",     "edge",    "chrome",
                                        "random", "safari", "android", "firefox", "randomized"};
  for (const char* n : kBrowserNames) {
    if (fingerprint == n) {
      return Error::New(
          "`fingerprint` is used for TLS certificate pinning. If you need to specify the "
          "browser fingerprint, use `client-fingerprint`");
    }
  }
  std::string text = fingerprint;
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  auto pin = DecodeHex(Trim(text));
  if (!pin) return Errorf("fingerprint string decode error: %w", pin.error());
  if (pin->size() != 32) {
    return Error::New("fingerprint string length error,need sha256 fingerprint");
  }
  std::vector<uint8_t> want = *pin;
  return ChainCheck(
      [want, clock](const std::vector<X509*>& chain, const std::string& name) -> Error {
        for (size_t i = 0; i < chain.size(); ++i) {
          auto digest = Sha256(Der(chain[i]));
          if (!std::equal(digest.begin(), digest.end(), want.begin(), want.end())) continue;
          if (i == 0) return {};
          // A pinned certificate above the leaf is the only root the leaf may chain to.
          CertPool root = NewCertPool();
          X509_STORE_add_cert(root.get(), chain[i]);
          std::vector<X509*> path(chain.begin(), chain.begin() + static_cast<long>(i) + 1);
          return VerifyChain(path, root.get(), name, clock, /*partial=*/true);
        }
        return Error::New("certificate fingerprints do not match");
      });
}

}  // namespace tarsel::component::ca
