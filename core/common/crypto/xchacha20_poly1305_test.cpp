// XChaCha20-Poly1305 built from HChaCha20 and OpenSSL's ChaCha20-Poly1305, checked against the
// one-call library AEAD byte for byte.
#include <sodium.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/aead_test_support.h"
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {
namespace {

namespace xchacha_support = common::crypto::testing;

std::vector<uint8_t> LibrarySeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                 std::span<const uint8_t> plain, std::span<const uint8_t> aad) {
  std::vector<uint8_t> out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), aad.data(),
                                             aad.size(), nullptr, nonce.data(), key.data());
  return out;
}

// One cipher object for all cases: a context left in the wrong state by an earlier message, or a
// subkey kept from an earlier nonce, shows up in a later one.
TEST(XChacha20Poly1305, SealsAsTheLibraryAeadDoesAndOpensItsOutput) {
  xchacha_support::Xorshift rng;
  const auto key = rng.Bytes(32);
  auto aead = NewXChacha20Poly1305(key);
  ASSERT_TRUE(aead);
  struct Case {
    size_t text;
    size_t aad;
  };
  // Around the 64-byte block and the 16-byte Poly1305 block, and a mieru-sized segment.
  const Case cases[] = {{0, 0},  {0, 13},    {1, 0},     {15, 0},    {16, 16},  {17, 3},
                        {63, 0}, {64, 64},   {65, 1},    {255, 0},   {1024, 0}, {4097, 5},
                        {32, 0}, {32768, 0}, {32784, 0}, {65536, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " text bytes, " << c.aad << " aad bytes");
    const auto nonce = rng.Bytes(24);
    const auto aad = rng.Bytes(c.aad);
    const auto plain = rng.Bytes(c.text);
    std::vector<uint8_t> sealed(plain.size() + 16);
    (*aead)->Seal(sealed.data(), nonce, plain, aad);
    EXPECT_EQ(xchacha_support::ToHex(sealed),
              xchacha_support::ToHex(LibrarySeal(key, nonce, plain, aad)));
    std::vector<uint8_t> opened(plain.size());
    EXPECT_FALSE((*aead)->Open(opened.data(), nonce, sealed, aad));
    EXPECT_EQ(opened, plain);
    // In place, as the stream readers open.
    EXPECT_FALSE((*aead)->Open(sealed.data(), nonce, sealed, aad));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sealed.begin()));
  }
}

// A refused open leaves no unauthenticated text in the output (OpenSSL writes it before it
// checks the tag).
TEST(XChacha20Poly1305, ATamperedMessageIsRefusedAndItsTextWiped) {
  const std::vector<uint8_t> key(32, 3), nonce(24, 5), aad = {1, 2, 3};
  const std::vector<uint8_t> plain(100, 0x41);
  auto aead = NewXChacha20Poly1305(key);
  ASSERT_TRUE(aead);
  std::vector<uint8_t> sealed(plain.size() + 16);
  (*aead)->Seal(sealed.data(), nonce, plain, aad);
  struct Case {
    const char* what;
    size_t flip_sealed, flip_nonce, flip_aad;
  };
  constexpr size_t no = std::string::npos;
  const Case cases[] = {{"text", 7, no, no},
                        {"tag", plain.size() + 3, no, no},
                        {"nonce's subkey half", no, 2, no},
                        {"nonce's counter half", no, 20, no},
                        {"associated data", no, no, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = sealed;
    auto n = nonce;
    auto a = aad;
    if (c.flip_sealed != no) s[c.flip_sealed] ^= 1;
    if (c.flip_nonce != no) n[c.flip_nonce] ^= 1;
    if (c.flip_aad != no) a[c.flip_aad] ^= 1;
    std::vector<uint8_t> out(plain.size(), 0x41);
    EXPECT_EQ((*aead)->Open(out.data(), n, s, a), kAuthFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0));
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
