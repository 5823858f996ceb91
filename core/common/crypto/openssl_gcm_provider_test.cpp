// The provider's AES-GCM against OpenSSL's own through EVP, called the ways libssl calls it:
// one key and a nonce per message (TLS 1.3), the TLS 1.2 record form, and the misuses that
// must fail instead of giving wrong bytes.
#include "common/crypto/openssl_gcm_provider.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/aead_test_support.h"
#include "common/crypto/wide_aes_gcm.h"

namespace tarsel::common::crypto {
namespace gcm_provider_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Xorshift = testing::Xorshift;

constexpr size_t kTag = 16;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const char* Name(size_t key_size) {
  return key_size == 16 ? "AES-128-GCM" : "AES-256-GCM";
}

// What libssl gets from the context: a fetch without properties.
CipherPtr Ours(size_t key_size) {
  return CipherPtr(EVP_CIPHER_fetch(WideAesGcmLibraryContext(), Name(key_size), nullptr));
}

CipherPtr Reference(size_t key_size) {
  return CipherPtr(EVP_CIPHER_fetch(nullptr, Name(key_size), "provider=default"));
}

// A context keyed once, as libssl keys a direction; each message then brings its nonce.
CtxPtr Keyed(const EVP_CIPHER* cipher, const Bytes& key, bool sealing) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, sealing ? 1 : 0, nullptr),
            1);
  return ctx;
}

// The associated data goes in two pieces when it has more than one byte.
bool AddAssociated(EVP_CIPHER_CTX* ctx, const Bytes& aad) {
  int n = 0;
  const int half = static_cast<int>(aad.size() / 2);
  return EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), half) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &n, aad.data() + half,
                          static_cast<int>(aad.size()) - half) == 1;
}

// Text and tag.
Bytes Seal(EVP_CIPHER_CTX* ctx, const Bytes& nonce, const Bytes& aad, const Bytes& text) {
  Bytes out(text.size() + kTag);
  int n = 0;
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 1, nullptr) != 1 ||
      !AddAssociated(ctx, aad) ||
      EVP_CipherUpdate(ctx, out.data(), &n, text.data(), static_cast<int>(text.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTag, out.data() + text.size()) != 1)
    return {};
  return out;
}

// The text, or nothing when the message is refused. The tag is set before the text, as libssl
// does, or after it.
std::optional<Bytes> Open(EVP_CIPHER_CTX* ctx, const Bytes& nonce, const Bytes& aad,
                          const Bytes& sealed, bool tag_first = true) {
  const size_t len = sealed.size() - kTag;
  Bytes tag(sealed.end() - kTag, sealed.end());
  Bytes out(len);
  int n = 0;
  auto set_tag = [&] {
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) == 1;
  };
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 0, nullptr) != 1 ||
      (tag_first && !set_tag()) || !AddAssociated(ctx, aad) ||
      EVP_CipherUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(len)) != 1 ||
      (!tag_first && !set_tag()) || EVP_CipherFinal_ex(ctx, out.data() + n, &n) != 1)
    return std::nullopt;
  return out;
}

class OpenSslGcmProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WideAesGcmSupported()) GTEST_SKIP() << "this CPU has no wide AES-GCM";
    ASSERT_NE(WideAesGcmLibraryContext(), nullptr);
  }
};

TEST_F(OpenSslGcmProviderTest, ContextPrefersOursAndKeepsTheRest) {
  for (size_t key_size : {16, 32}) {
    CipherPtr ours = Ours(key_size);
    ASSERT_TRUE(ours);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(ours.get())), "nerovik-gcm");
    EXPECT_EQ(EVP_CIPHER_get_mode(ours.get()), EVP_CIPH_GCM_MODE);
    EXPECT_EQ(EVP_CIPHER_get_key_length(ours.get()), static_cast<int>(key_size));
    EXPECT_EQ(EVP_CIPHER_get_iv_length(ours.get()), 12);
    EXPECT_EQ(EVP_CIPHER_get_block_size(ours.get()), 1);
    EXPECT_NE(EVP_CIPHER_get_flags(ours.get()) & EVP_CIPH_FLAG_AEAD_CIPHER, 0u);
  }
  // Everything else is the default provider's, and the process's own context is untouched.
  const auto provider_of = [](OSSL_LIB_CTX* lib, const char* name) {
    CipherPtr c(EVP_CIPHER_fetch(lib, name, nullptr));
    return c ? std::string(OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(c.get()))) : "";
  };
  EXPECT_EQ(provider_of(WideAesGcmLibraryContext(), "ChaCha20-Poly1305"), "default");
  EXPECT_EQ(provider_of(WideAesGcmLibraryContext(), "AES-192-GCM"), "default");
  EXPECT_EQ(provider_of(nullptr, "AES-128-GCM"), "default");
}

TEST_F(OpenSslGcmProviderTest, SealsAndOpensAsOpenSsl) {
  Xorshift rng;
  for (size_t key_size : {16, 32}) {
    const Bytes key = rng.Bytes(key_size);
    CipherPtr ours = Ours(key_size), reference = Reference(key_size);
    CtxPtr seal = Keyed(ours.get(), key, true), open = Keyed(ours.get(), key, false);
    CtxPtr reference_seal = Keyed(reference.get(), key, true);
    // Lengths around the blocks and the wide batches, a full TLS record and more.
    for (size_t len : {0, 1, 15, 16, 17, 31, 255, 256, 257, 16385, 70000}) {
      for (size_t aad_len : {0, 1, 5, 13, 31}) {
        SCOPED_TRACE("key " + std::to_string(key_size) + " text " + std::to_string(len) + " aad " +
                     std::to_string(aad_len));
        const Bytes nonce = rng.Bytes(12), aad = rng.Bytes(aad_len), text = rng.Bytes(len);
        const Bytes expected = Seal(reference_seal.get(), nonce, aad, text);
        ASSERT_EQ(expected.size(), len + kTag);
        EXPECT_EQ(Seal(seal.get(), nonce, aad, text), expected);
        EXPECT_EQ(Open(open.get(), nonce, aad, expected), text);
        EXPECT_EQ(Open(open.get(), nonce, aad, expected, false), text);

        // Any changed bit of the tag, the text or the associated data is refused.
        Bytes broken = expected;
        broken[len + rng.Next() % kTag] ^= 1 << rng.Next() % 8;
        EXPECT_FALSE(Open(open.get(), nonce, aad, broken));
        EXPECT_FALSE(Open(open.get(), nonce, aad, broken, false));
        if (len > 0) {
          broken = expected;
          broken[rng.Next() % len] ^= 0x80;
          EXPECT_FALSE(Open(open.get(), nonce, aad, broken));
        }
        if (aad_len > 0) {
          Bytes other = aad;
          other[rng.Next() % aad_len] ^= 1;
          EXPECT_FALSE(Open(open.get(), nonce, other, expected));
        }
        // A refused message leaves the context fit for the next one.
        EXPECT_EQ(Open(open.get(), nonce, aad, expected), text);
      }
    }
  }
}

// One call per TLS 1.2 record: explicit nonce, text, tag, after the 13 bytes of associated
// data (whose length field counts the explicit nonce and the text when sealing, the whole
// record when opening, as libssl passes them). libssl makes the call with EVP_CipherUpdate;
// EVP_Cipher takes records too.
struct TlsRecords {
  CtxPtr ctx;
  bool sealing;
  bool through_update;

  TlsRecords(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& fixed, bool sealing,
             bool through_update)
      : ctx(Keyed(cipher, key, sealing)), sealing(sealing), through_update(through_update) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 4,
                                  const_cast<uint8_t*>(fixed.data())),
              1);
  }

  // The record as it goes out, or empty when refused.
  std::optional<Bytes> Process(Bytes record, uint64_t sequence, size_t length_field) {
    Bytes aad(13);
    for (int i = 0; i < 8; ++i)
      aad[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    aad[8] = 23;
    aad[9] = 3;
    aad[10] = 3;
    aad[11] = static_cast<uint8_t>(length_field >> 8);
    aad[12] = static_cast<uint8_t>(length_field);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()) != kTag)
      return std::nullopt;
    const int size = static_cast<int>(record.size());
    if (through_update) {
      // The update tells the whole record when sealing, the text when opening.
      int n = -1;
      if (EVP_CipherUpdate(ctx.get(), record.data(), &n, record.data(), size) != 1 ||
          n != (sealing ? size : size - 8 - static_cast<int>(kTag)))
        return std::nullopt;
    } else if (EVP_Cipher(ctx.get(), record.data(), record.data(), size) != size) {
      // EVP_Cipher returns the record's length, or a negative number when refused.
      return std::nullopt;
    }
    return record;
  }
};

TEST_F(OpenSslGcmProviderTest, TlsRecordsPassBothWaysWithOpenSsl) {
  Xorshift rng;
  for (size_t key_size : {16, 32}) {
    const Bytes key = rng.Bytes(key_size), fixed = rng.Bytes(4);
    CipherPtr ours = Ours(key_size), reference = Reference(key_size);
    struct Way {
      const char* name;
      const EVP_CIPHER* sealer;
      const EVP_CIPHER* opener;
    };
    for (const auto& [way, through_update] :
         {std::pair{Way{"ours to OpenSSL", ours.get(), reference.get()}, true},
          std::pair{Way{"OpenSSL to ours", reference.get(), ours.get()}, true},
          std::pair{Way{"ours to OpenSSL by EVP_Cipher", ours.get(), reference.get()}, false},
          std::pair{Way{"OpenSSL to ours by EVP_Cipher", reference.get(), ours.get()}, false}}) {
      TlsRecords seal(way.sealer, key, fixed, true, through_update);
      TlsRecords open(way.opener, key, fixed, false, through_update);
      Bytes last_explicit;
      uint64_t sequence = 0;
      for (size_t len : {0, 1, 17, 256, 1000, 16384}) {
        SCOPED_TRACE(std::string(way.name) + " key " + std::to_string(key_size) + " text " +
                     std::to_string(len));
        const Bytes text = rng.Bytes(len);
        Bytes record(8 + len + kTag);
        std::copy(text.begin(), text.end(), record.begin() + 8);
        auto sealed = seal.Process(record, sequence, 8 + len);
        ASSERT_TRUE(sealed);
        // A fresh explicit nonce on every record.
        const Bytes explicit_nonce(sealed->begin(), sealed->begin() + 8);
        EXPECT_NE(explicit_nonce, last_explicit);
        last_explicit = explicit_nonce;

        Bytes broken = *sealed;
        broken[8 + len + rng.Next() % kTag] ^= 4;
        EXPECT_FALSE(open.Process(broken, sequence, sealed->size()));
        EXPECT_FALSE(open.Process(*sealed, sequence + 1, sealed->size()));
        auto opened = open.Process(*sealed, sequence, sealed->size());
        ASSERT_TRUE(opened);
        EXPECT_EQ(Bytes(opened->begin() + 8, opened->begin() + 8 + len), text);
        ++sequence;
      }
    }
  }
}

TEST_F(OpenSslGcmProviderTest, UnsupportedUsesFailInsteadOfGivingWrongBytes) {
  Xorshift rng;
  const Bytes key = rng.Bytes(16), nonce = rng.Bytes(12), text = rng.Bytes(100);
  CipherPtr ours = Ours(16);
  Bytes out(200), tag(kTag);
  int n = 0;

  // The text in two updates (the cipher takes a message whole).
  CtxPtr ctx = Keyed(ours.get(), key, true);
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), 1, nullptr), 1);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, text.data(), 50), 1);
  EXPECT_NE(EVP_CipherUpdate(ctx.get(), out.data() + 50, &n, text.data() + 50, 50), 1);
  // Associated data after the text.
  EXPECT_NE(EVP_CipherUpdate(ctx.get(), nullptr, &n, text.data(), 5), 1);

  // The tag before the end, a shortened one, and a second message under a spent nonce.
  ctx = Keyed(ours.get(), key, true);
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), 1, nullptr), 1);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, tag.data()), 1);
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, text.data(), 100), 1);
  ASSERT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data(), &n), 1);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 12, tag.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, tag.data()), 1);
  EXPECT_NE(EVP_CipherUpdate(ctx.get(), out.data(), &n, text.data(), 100), 1);
  EXPECT_NE(EVP_CipherFinal_ex(ctx.get(), out.data(), &n), 1);

  // Opening: without a tag, with a shortened one, or setting one when sealing.
  ctx = Keyed(ours.get(), key, false);
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), 0, nullptr), 1);
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, text.data(), 100), 1);
  EXPECT_NE(EVP_CipherFinal_ex(ctx.get(), out.data(), &n), 1);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 12, tag.data()), 1);
  ctx = Keyed(ours.get(), key, true);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()), 1);

  // Nonces other than 12 bytes, keys of the other size, and a caller-made TLS 1.2 nonce.
  ctx.reset(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), ours.get(), nullptr, nullptr, 1, nullptr), 1);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr), 1);
  EXPECT_NE(EVP_CIPHER_CTX_set_key_length(ctx.get(), 32), 1);
  EXPECT_NE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IV_INV, 8, out.data()), 1);
  // A record before its fixed nonce.
  ctx = Keyed(ours.get(), key, true);
  Bytes aad(13);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), kTag);
  EXPECT_LE(EVP_Cipher(ctx.get(), out.data(), out.data(), 100), 0);
}

TEST_F(OpenSslGcmProviderTest, CopiedContextCarriesOn) {
  Xorshift rng;
  const Bytes key = rng.Bytes(32), nonce = rng.Bytes(12), aad = rng.Bytes(13);
  const Bytes text = rng.Bytes(3000);
  CipherPtr ours = Ours(32), reference = Reference(32);
  CtxPtr ctx = Keyed(ours.get(), key, true);
  CtxPtr copy(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 1);
  ctx.reset();
  EXPECT_EQ(Seal(copy.get(), nonce, aad, text),
            Seal(Keyed(reference.get(), key, true).get(), nonce, aad, text));
}

}  // namespace
}  // namespace gcm_provider_test
}  // namespace tarsel::common::crypto
