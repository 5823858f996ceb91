#include "common/crypto/openssl_gcm_provider.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/crypto/wide_aes_gcm.h"

namespace tarsel::common::crypto {
// Named apart from the other ciphers' helpers, which a unity build puts in the same file.
namespace gcm_provider {
namespace {

constexpr char kProviderName[] = "nerovik-gcm";
constexpr size_t kNonce = 12;
constexpr size_t kTag = WideAesGcm::kTagSize;
// A TLS 1.2 record's nonce: 4 bytes fixed for the connection, then 8 carried by the record
// ahead of its text. Its associated data is 13 bytes and ends with the text's length.
constexpr size_t kTlsFixed = 4;
constexpr size_t kTlsExplicit = 8;
constexpr size_t kTlsAad = 13;

using Tag = WideAesGcm::Tag;

// The key and the cipher made from it; a copy makes a cipher of its own.
struct CipherKey {
  CipherKey() = default;
  CipherKey(const CipherKey& other)
      : bytes(other.bytes),
        size(other.size),
        aead(other.aead ? NewWideAesGcm(std::span(other.bytes.data(), other.size)) : nullptr) {}
  CipherKey& operator=(const CipherKey&) = delete;
  ~CipherKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  void Set(const unsigned char* key, size_t key_size) {
    std::memcpy(bytes.data(), key, key_size);
    size = key_size;
    aead = NewWideAesGcm(std::span(key, key_size));
  }

  std::array<uint8_t, 32> bytes{};
  size_t size = 0;
  std::unique_ptr<WideAesGcm> aead;
};

// One EVP_CIPHER_CTX. A message is sealed or opened in one piece (WideAesGcm has no streaming
// form): associated data may come in several updates, the text in one, then the final; a
// second text update fails. libssl's records take exactly that shape.
struct GcmContext {
  explicit GcmContext(size_t key_size) : key_size(key_size) {}

  void StartMessage() {
    additional.clear();
    text_done = false;
    tag_ready = false;
    expected_set = false;
  }

  const size_t key_size;
  CipherKey key;
  bool sealing = false;

  // The message under way.
  bool has_nonce = false;
  std::array<uint8_t, kNonce> nonce{};
  std::vector<uint8_t> additional;
  bool text_done = false;
  // The tag of the text; when sealing, ready to be read once the message is finished.
  Tag tag{};
  bool tag_ready = false;
  // When opening, the tag the message came with.
  bool expected_set = false;
  Tag expected{};

  // TLS 1.2 records: each is one call after its associated data was set.
  bool tls_fixed_set = false;
  std::array<uint8_t, kTlsFixed> tls_fixed{};
  // The next sealed record's explicit nonce: random at first, then counting up.
  std::array<uint8_t, kTlsExplicit> tls_counter{};
  bool tls_aad_set = false;
  std::array<uint8_t, kTlsAad> tls_aad{};
};

GcmContext* Of(void* vctx) {
  return static_cast<GcmContext*>(vctx);
}

template <size_t kKeySize>
void* NewContext(void*) {
  return new (std::nothrow) GcmContext(kKeySize);
}

void FreeContext(void* vctx) {
  delete Of(vctx);
}

// The copy counts its TLS 1.2 nonces from a new random start, so that the two never seal
// with the same one.
void* DupContext(void* vctx) {
  GcmContext* copy = nullptr;
  try {
    copy = new GcmContext(*Of(vctx));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (RAND_bytes(copy->tls_counter.data(), kTlsExplicit) != 1) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int SetContextParams(void* vctx, const OSSL_PARAM params[]);

int Init(GcmContext* ctx, bool sealing, const unsigned char* key, size_t key_size,
         const unsigned char* iv, size_t iv_size, const OSSL_PARAM params[]) {
  ctx->sealing = sealing;
  if (key != nullptr) {
    if (key_size != ctx->key_size) return 0;
    ctx->key.Set(key, key_size);
  }
  if (iv != nullptr) {
    if (iv_size != kNonce) return 0;
    std::memcpy(ctx->nonce.data(), iv, kNonce);
    ctx->has_nonce = true;
  }
  ctx->StartMessage();
  return SetContextParams(ctx, params);
}

int EncryptInit(void* vctx, const unsigned char* key, size_t key_size, const unsigned char* iv,
                size_t iv_size, const OSSL_PARAM params[]) {
  return Init(Of(vctx), true, key, key_size, iv, iv_size, params);
}

int DecryptInit(void* vctx, const unsigned char* key, size_t key_size, const unsigned char* iv,
                size_t iv_size, const OSSL_PARAM params[]) {
  return Init(Of(vctx), false, key, key_size, iv, iv_size, params);
}

int TlsRecord(GcmContext* ctx, unsigned char* out, size_t* out_size, size_t out_room,
              const unsigned char* in, size_t in_size);

// A TLS 1.2 record once its associated data is set (libssl passes records here, not to
// EVP_Cipher); otherwise associated data when out is NULL, else the whole text.
int Update(void* vctx, unsigned char* out, size_t* out_size, size_t out_room,
           const unsigned char* in, size_t in_size) {
  GcmContext* ctx = Of(vctx);
  if (ctx->tls_aad_set) return TlsRecord(ctx, out, out_size, out_room, in, in_size);
  if (!ctx->key.aead || !ctx->has_nonce || ctx->text_done) return 0;
  if (out == nullptr) {
    try {
      ctx->additional.insert(ctx->additional.end(), in, in + in_size);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    *out_size = in_size;
    return 1;
  }
  if (out_room < in_size) return 0;
  ctx->tag = ctx->key.aead->CryptApart(ctx->sealing, out, ctx->nonce, in, in_size, ctx->additional);
  ctx->text_done = true;
  *out_size = in_size;
  return 1;
}

// Ends the message: the tag is ready when sealing, checked when opening. A sealed message's
// nonce is spent, so the next one needs a new nonce.
int Final(void* vctx, unsigned char*, size_t* out_size, size_t) {
  GcmContext* ctx = Of(vctx);
  if (!ctx->key.aead || !ctx->has_nonce) return 0;
  if (!ctx->text_done) {
    uint8_t none = 0;
    ctx->tag =
        ctx->key.aead->CryptApart(ctx->sealing, &none, ctx->nonce, &none, 0, ctx->additional);
  }
  *out_size = 0;
  const bool sealing = ctx->sealing;
  const bool matches = !sealing && ctx->expected_set &&
                       CRYPTO_memcmp(ctx->tag.data(), ctx->expected.data(), kTag) == 0;
  ctx->StartMessage();
  if (sealing) {
    ctx->tag_ready = true;
    ctx->has_nonce = false;
    return 1;
  }
  return matches ? 1 : 0;
}

// One TLS 1.2 record in place: explicit nonce, text, tag. Sealing writes the explicit nonce
// and the tag around the text; opening leaves the text where it was. *out_size is the whole
// record when sealing and the text when opening, as OpenSSL's own GCM answers.
int TlsRecord(GcmContext* ctx, unsigned char* out, size_t* out_size, size_t out_room,
              const unsigned char* in, size_t in_size) {
  ctx->tls_aad_set = false;  // each record brings its own
  if (!ctx->key.aead || !ctx->tls_fixed_set || out == nullptr || in == nullptr ||
      in_size < kTlsExplicit + kTag || out_room < in_size)
    return 0;
  const size_t len = in_size - kTlsExplicit - kTag;
  if (len > 0xffff) return 0;
  // The length in the associated data is the text's, whatever libssl counted in it.
  std::array<uint8_t, kTlsAad> additional = ctx->tls_aad;
  additional[kTlsAad - 2] = static_cast<uint8_t>(len >> 8);
  additional[kTlsAad - 1] = static_cast<uint8_t>(len);
  std::array<uint8_t, kNonce> nonce;
  std::memcpy(nonce.data(), ctx->tls_fixed.data(), kTlsFixed);
  if (ctx->sealing) {
    std::memcpy(nonce.data() + kTlsFixed, ctx->tls_counter.data(), kTlsExplicit);
    for (size_t i = kTlsExplicit; i-- > 0 && ++ctx->tls_counter[i] == 0;) {
    }
    std::memcpy(out, nonce.data() + kTlsFixed, kTlsExplicit);
    const Tag tag = ctx->key.aead->CryptApart(true, out + kTlsExplicit, nonce, in + kTlsExplicit,
                                              len, additional);
    std::memcpy(out + kTlsExplicit + len, tag.data(), kTag);
  } else {
    std::memcpy(nonce.data() + kTlsFixed, in, kTlsExplicit);
    Tag expected;
    std::memcpy(expected.data(), in + kTlsExplicit + len, kTag);
    if (out != in) std::memcpy(out, in, kTlsExplicit);
    const Tag tag = ctx->key.aead->CryptApart(false, out + kTlsExplicit, nonce, in + kTlsExplicit,
                                              len, additional);
    if (CRYPTO_memcmp(tag.data(), expected.data(), kTag) != 0) {
      OPENSSL_cleanse(out + kTlsExplicit, len);
      return 0;
    }
  }
  *out_size = ctx->sealing ? in_size : len;
  return 1;
}

// EVP_Cipher: as Update, and the end of the message when in is NULL. A TLS 1.2 record
// answers its whole length here either way, as OpenSSL's own GCM does.
int Cipher(void* vctx, unsigned char* out, size_t* out_size, size_t out_room,
           const unsigned char* in, size_t in_size) {
  GcmContext* ctx = Of(vctx);
  if (ctx->tls_aad_set) {
    const int ok = TlsRecord(ctx, out, out_size, out_room, in, in_size);
    if (ok == 1) *out_size = in_size;
    return ok;
  }
  if (in == nullptr) return Final(vctx, out, out_size, out_room);
  return Update(vctx, out, out_size, out_room, in, in_size);
}

// Puts `value` into the parameter `name` when the caller asks for it; false when it cannot.
bool PutSize(OSSL_PARAM params[], const char* name, size_t value) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, name);
  return p == nullptr || OSSL_PARAM_set_size_t(p, value) == 1;
}

template <size_t kKeySize>
int GetParams(OSSL_PARAM params[]) {
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE)) != nullptr &&
      !OSSL_PARAM_set_uint(p, EVP_CIPH_GCM_MODE))
    return 0;
  if (!PutSize(params, OSSL_CIPHER_PARAM_KEYLEN, kKeySize)) return 0;
  if (!PutSize(params, OSSL_CIPHER_PARAM_IVLEN, kNonce)) return 0;
  if (!PutSize(params, OSSL_CIPHER_PARAM_BLOCK_SIZE, 1)) return 0;
  // An AEAD whose nonce it keeps itself; none of the other properties.
  const std::pair<const char*, int> flags[] = {
      {OSSL_CIPHER_PARAM_AEAD, 1},         {OSSL_CIPHER_PARAM_CUSTOM_IV, 1},
      {OSSL_CIPHER_PARAM_CTS, 0},          {OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, 0},
      {OSSL_CIPHER_PARAM_HAS_RAND_KEY, 0},
  };
  for (const auto& [name, value] : flags) {
    if ((p = OSSL_PARAM_locate(params, name)) != nullptr && !OSSL_PARAM_set_int(p, value)) return 0;
  }
  return 1;
}

const OSSL_PARAM* GettableParams(void*) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CTS, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}

int GetContextParams(void* vctx, OSSL_PARAM params[]) {
  GcmContext* ctx = Of(vctx);
  OSSL_PARAM* p = nullptr;
  if (!PutSize(params, OSSL_CIPHER_PARAM_IVLEN, kNonce)) return 0;
  if (!PutSize(params, OSSL_CIPHER_PARAM_KEYLEN, ctx->key_size)) return 0;
  if (!PutSize(params, OSSL_CIPHER_PARAM_AEAD_TAGLEN, kTag)) return 0;
  // What a TLS 1.2 record adds after its text.
  if (!PutSize(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, kTag)) return 0;
  // Only a sealed message's whole tag.
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAG)) != nullptr) {
    if (!ctx->sealing || !ctx->tag_ready || p->data_type != OSSL_PARAM_OCTET_STRING ||
        p->data_size != kTag || !OSSL_PARAM_set_octet_string(p, ctx->tag.data(), kTag))
      return 0;
  }
  return 1;
}

const OSSL_PARAM* GettableContextParams(void*, void*) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

// Exactly `size` bytes from an octet string.
bool GetBytes(const OSSL_PARAM* p, uint8_t* to, size_t size) {
  const void* data = nullptr;
  size_t data_size = 0;
  if (!OSSL_PARAM_get_octet_string_ptr(p, &data, &data_size) || data_size != size) return false;
  std::memcpy(to, data, size);
  return true;
}

// Sizes can be set only to what they are; nonces other than 12 bytes, shortened tags and a
// TLS nonce made by the caller ("tlsivinv") are refused.
int SetContextParams(void* vctx, const OSSL_PARAM params[]) {
  GcmContext* ctx = Of(vctx);
  if (params == nullptr) return 1;
  const OSSL_PARAM* p = nullptr;
  size_t size = 0;
  if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_IVLEN)) != nullptr &&
      (!OSSL_PARAM_get_size_t(p, &size) || size != kNonce))
    return 0;
  if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_KEYLEN)) != nullptr &&
      (!OSSL_PARAM_get_size_t(p, &size) || size != ctx->key_size))
    return 0;
  if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TAG)) != nullptr) {
    if (ctx->sealing || !GetBytes(p, ctx->expected.data(), kTag)) return 0;
    ctx->expected_set = true;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED)) != nullptr) {
    if (!GetBytes(p, ctx->tls_fixed.data(), kTlsFixed) ||
        RAND_bytes(ctx->tls_counter.data(), kTlsExplicit) != 1)
      return 0;
    ctx->tls_fixed_set = true;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD)) != nullptr) {
    if (!GetBytes(p, ctx->tls_aad.data(), kTlsAad)) return 0;
    ctx->tls_aad_set = true;
  }
  if (OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TLS1_SET_IV_INV) != nullptr) return 0;
  return 1;
}

const OSSL_PARAM* SettableContextParams(void*, void*) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

template <typename F>
void (*Fn(F* f))() {
  return reinterpret_cast<void (*)()>(f);
}

template <size_t kKeySize>
const OSSL_DISPATCH kCipherFunctions[] = {
    {OSSL_FUNC_CIPHER_NEWCTX, Fn(NewContext<kKeySize>)},
    {OSSL_FUNC_CIPHER_FREECTX, Fn(FreeContext)},
    {OSSL_FUNC_CIPHER_DUPCTX, Fn(DupContext)},
    {OSSL_FUNC_CIPHER_ENCRYPT_INIT, Fn(EncryptInit)},
    {OSSL_FUNC_CIPHER_DECRYPT_INIT, Fn(DecryptInit)},
    {OSSL_FUNC_CIPHER_UPDATE, Fn(Update)},
    {OSSL_FUNC_CIPHER_FINAL, Fn(Final)},
    {OSSL_FUNC_CIPHER_CIPHER, Fn(Cipher)},
    {OSSL_FUNC_CIPHER_GET_PARAMS, Fn(GetParams<kKeySize>)},
    {OSSL_FUNC_CIPHER_GETTABLE_PARAMS, Fn(GettableParams)},
    {OSSL_FUNC_CIPHER_GET_CTX_PARAMS, Fn(GetContextParams)},
    {OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, Fn(GettableContextParams)},
    {OSSL_FUNC_CIPHER_SET_CTX_PARAMS, Fn(SetContextParams)},
    {OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, Fn(SettableContextParams)},
    {0, nullptr},
};

// The names of OpenSSL's own implementations, so that a fetch by any of them finds ours.
const OSSL_ALGORITHM kCiphers[] = {
    {"AES-128-GCM:id-aes128-GCM:2.16.840.1.101.3.4.1.6", kWideAesGcmProperty, kCipherFunctions<16>,
     "AES-128-GCM on wide AES instructions"},
    {"AES-256-GCM:id-aes256-GCM:2.16.840.1.101.3.4.1.46", kWideAesGcmProperty, kCipherFunctions<32>,
     "AES-256-GCM on wide AES instructions"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* QueryOperation(void*, int operation, int* no_cache) {
  *no_cache = 0;
  return operation == OSSL_OP_CIPHER ? kCiphers : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, Fn(QueryOperation)},
    {0, nullptr},
};

int ProviderInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                 void** provider_context) {
  *out = kProviderFunctions;
  *provider_context = const_cast<OSSL_CORE_HANDLE*>(handle);
  return 1;
}

OSSL_LIB_CTX* NewLibraryContext() {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) return nullptr;
  // Preferred, not required: every other algorithm comes from the default provider.
  const std::string preference = std::string("?") + kWideAesGcmProperty;
  if (OSSL_PROVIDER_add_builtin(ctx, kProviderName, ProviderInit) != 1 ||
      OSSL_PROVIDER_load(ctx, kProviderName) == nullptr ||
      OSSL_PROVIDER_load(ctx, "default") == nullptr ||
      EVP_set_default_properties(ctx, preference.c_str()) != 1) {
    ERR_clear_error();
    OSSL_LIB_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace
}  // namespace gcm_provider

OSSL_LIB_CTX* WideAesGcmLibraryContext() {
  // Never freed: SSL_CTXs made from it live until exit.
  static OSSL_LIB_CTX* const ctx =
      WideAesGcmSupported() ? gcm_provider::NewLibraryContext() : nullptr;
  return ctx;
}

}  // namespace tarsel::common::crypto
