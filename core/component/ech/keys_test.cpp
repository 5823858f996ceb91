/*
 * Tests LoadECHKeyPEM on PEM text that Base64 and Pem build from raw entry bytes. One test reads
 * two entries back; the other runs a table of refused texts and compares the exact message, which
 * shows whether the PEM step or the key list failed.
 */
#include "component/ech/keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tarsel::component::ech {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Base64(const Bytes& b) {
  // One character more than the encoding, for the NUL EVP_EncodeBlock writes: 3 bytes need 4 + 1.
  // An empty body leaves just that NUL, and resizing then gives an empty string.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Pem(const std::string& type, const Bytes& body) {
  return "-----BEGIN " + type + "-----\n" + Base64(body) + "\n-----END " + type + "-----\n";
}

// Two entries: a 32-byte key with a 5-byte config, a 1-byte key with an empty config.
const Bytes kTwoEntries = [] {
  // 2 + 32 + 2 + 5 = 41 bytes for the first entry and 2 + 1 + 2 for the second, so 46 in all.
  Bytes b = {0, 32};
  b.insert(b.end(), 32, 0x11);
  b.insert(b.end(), {0, 5, 0xfe, 0x0d, 0, 1, 9});
  b.insert(b.end(), {0, 1, 0x22, 0, 0});
  return b;
}();

TEST(ECHKeysTest, PemBlockGivesEveryEntry) {
  // The newline matters: a BEGIN marker counts only at the start of a line.
  auto keys = LoadECHKeyPEM("comment before the block\n" + Pem("ECH KEYS", kTwoEntries));
  ASSERT_TRUE(keys) << keys.error().text();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].PrivateKey, Bytes(32, 0x11));
  EXPECT_EQ((*keys)[0].Config, (Bytes{0xfe, 0x0d, 0, 1, 9}));
  EXPECT_EQ((*keys)[1].PrivateKey, Bytes{0x22});
  EXPECT_TRUE((*keys)[1].Config.empty());
  // The binary form has no place for this flag, so it keeps its default.
  EXPECT_FALSE((*keys)[0].SendAsRetry);
}

TEST(ECHKeysTest, RefusedTextsAndLists) {
  // The key is complete, but no bytes remain for the config's length.
  Bytes no_config = {0, 1, 0x22};
  // Declares 4 key bytes and holds 2.
  Bytes cut_key = {0, 4, 1, 2};
  struct Case {
    const char* name;
    std::string pem;
    const char* error;
  };
  // Framing errors have a bare message; errors from the key list carry the "parse ECH keys: "
  // prefix.
  const Case cases[] = {
      {"no block", "ECH KEYS", "invalid ECH keys pem"},
      {"second block after it", Pem("ECH KEYS", kTwoEntries) + Pem("ECH KEYS", kTwoEntries),
       "invalid ECH keys pem"},
      {"type with a trailing blank", Pem("ECH KEYS ", kTwoEntries), "invalid ECH keys pem"},
      {"other type", Pem("PRIVATE KEY", kTwoEntries), "invalid ECH keys pem"},
      {"text after it", Pem("ECH KEYS", kTwoEntries) + "x", "invalid ECH keys pem"},
      {"key without config", Pem("ECH KEYS", no_config), "parse ECH keys: error parsing config"},
      {"cut key", Pem("ECH KEYS", cut_key), "parse ECH keys: error parsing private key"},
      {"empty block", Pem("ECH KEYS", {}), "parse ECH keys: empty ECH keys"},
  };
  for (const auto& c : cases) {
    auto r = LoadECHKeyPEM(c.pem);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::component::ech
