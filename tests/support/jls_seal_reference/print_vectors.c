/* Prints the sealed randoms the JLS seal tests pin (core/transport/jls/seal_test.cpp), written
 * apart from the engine's code, straight on OpenSSL's EVP interface:
 *
 *   cc print_vectors.c -lcrypto -o print_vectors && ./print_vectors
 *
 * For each case: the hello message with its random zeroed is the auth data; the key is
 * SHA-256(password || auth data), the 32-byte nonce SHA-256(user || auth data); the 16-byte
 * seed is sealed with AES-256-GCM (no additional data) and ciphertext || tag is printed. */
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

static void sha256_of(const char* text, const unsigned char* data, size_t n, unsigned char* out) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), NULL);
  EVP_DigestUpdate(md, text, strlen(text));
  EVP_DigestUpdate(md, data, n);
  EVP_DigestFinal_ex(md, out, NULL);
  EVP_MD_CTX_free(md);
}

/* A hello of `size` bytes of message type `type`: the 24-bit length, then bytes i * 7 + 3. */
static size_t make_hello(unsigned char type, size_t size, unsigned char* out) {
  for (size_t i = 0; i < size; ++i) out[i] = (unsigned char)(i * 7 + 3);
  out[0] = type;
  out[1] = (unsigned char)((size - 4) >> 16);
  out[2] = (unsigned char)((size - 4) >> 8);
  out[3] = (unsigned char)(size - 4);
  return size;
}

static void print_case(const char* user, const char* password, unsigned char type, size_t size,
                       unsigned char seed_start) {
  unsigned char hello[512];
  make_hello(type, size, hello);
  memset(hello + 6, 0, 32);
  unsigned char key[32], nonce[32], seed[16], out[32];
  sha256_of(password, hello, size, key);
  sha256_of(user, hello, size, nonce);
  for (int i = 0; i < 16; ++i) seed[i] = (unsigned char)(seed_start + i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), NULL, NULL, NULL);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, NULL);
  EVP_EncryptInit_ex(ctx, NULL, NULL, key, nonce);
  EVP_EncryptUpdate(ctx, out, &n, seed, 16);
  EVP_EncryptFinal_ex(ctx, out + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 16);
  EVP_CIPHER_CTX_free(ctx);
  printf("{\"%s\", \"%s\", %u, %zu, 0x%02x, \"", user, password, type, size, seed_start);
  for (int i = 0; i < 32; ++i) printf("%02x", out[i]);
  printf("\"},\n");
}

int main(void) {
  print_case("alice", "correct horse", 1, 64, 0x00);
  print_case("bob", "p", 2, 38, 0xf0);
  print_case("\xc3\xa9ve", "\xe5\xaf\x86\xe7\xa0\x81", 1, 300, 0x80);
  return 0;
}
