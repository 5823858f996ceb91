#include "transport/ssh/private_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <vector>

#include "common/convert/base64.h"

namespace tarsel::transport::ssh {

namespace {

const Error kNoPrivateKey = Error::New("ssh: no key found");
const Error kNeedsPassphrase = Error::New("ssh: this private key is passphrase protected");
const Error kWrongPassphrase = Error::New("x509: decryption password incorrect");

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// The cipher named in an OpenSSH key, or none when the text is not one.
std::optional<std::string> OpenSshCipher(std::string_view text) {
  const size_t begin = text.find(kOpenSshBegin);
  const size_t end = text.find(kOpenSshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return std::nullopt;
  }
  std::string body;
  for (char c : text.substr(begin + kOpenSshBegin.size(), end - begin - kOpenSshBegin.size())) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
  }
  auto raw = common::convert::DecodeBase64(common::convert::kStdEncoding, body);
  if (!raw || !std::string_view(*raw).starts_with(kOpenSshMagic)) return std::nullopt;
  std::string_view rest = std::string_view(*raw).substr(kOpenSshMagic.size());
  if (rest.size() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(rest.data());
  const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | size_t(p[3]);
  if (rest.size() - 4 < n) return std::nullopt;
  return std::string(rest.substr(4, n));
}

int PassphraseCallback(char* buf, int size, int, void* user) {
  const auto* passphrase = static_cast<const std::string*>(user);
  if (passphrase == nullptr || size <= 0) return -1;
  const int n = std::min<int>(size, static_cast<int>(passphrase->size()));
  std::memcpy(buf, passphrase->data(), static_cast<size_t>(n));
  return n;
}

}  // namespace

Error CheckPrivateKey(std::string_view text, const std::optional<std::string>& passphrase) {
  if (text.find(kOpenSshBegin) != std::string_view::npos) {
    auto cipher = OpenSshCipher(text);
    if (!cipher) return kNoPrivateKey;
    if (*cipher != "none" && !passphrase) return kNeedsPassphrase;
    return {};
  }
  if (text.find("PRIVATE KEY") == std::string_view::npos) return kNoPrivateKey;
  const bool encrypted = text.find("ENCRYPTED") != std::string_view::npos;
  if (encrypted && !passphrase) return kNeedsPassphrase;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return kNoPrivateKey;
  EVP_PKEY* key =
      PEM_read_bio_PrivateKey(bio, nullptr, &PassphraseCallback,
                              const_cast<std::string*>(passphrase ? &*passphrase : nullptr));
  BIO_free(bio);
  if (key == nullptr) return encrypted ? kWrongPassphrase : kNoPrivateKey;
  EVP_PKEY_free(key);
  return {};
}

}  // namespace tarsel::transport::ssh
