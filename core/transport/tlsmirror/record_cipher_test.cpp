#include "transport/tlsmirror/record_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/crypto/aead.h"
#include "transport/tlsmirror/keys.h"
#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using testing::kTestClientRandom;
using testing::kTestPrimaryKey;
using testing::kTestServerRandom;

RecordKey ClientToServerKey() {
  return *DeriveEncryptionKey(kTestPrimaryKey, kClientToServer, kTestClientRandom,
                              kTestServerRandom);
}

// Opens with plain AES-GCM under an explicitly given nonce, so a counter that enters the nonce
// big-endian, at the wrong offset or off by one fails here.
bool OpensWithNonce(const RecordKey& key, const std::array<uint8_t, 12>& nonce,
                    std::span<const uint8_t> sealed, std::span<const uint8_t> plain) {
  auto gcm = common::crypto::NewOpenSslAesGcm(key.key);
  std::vector<uint8_t> out(sealed.size() - kRecordTagSize);
  return !(*gcm)->Open(out.data(), nonce, sealed) &&
         std::equal(out.begin(), out.end(), plain.begin(), plain.end());
}

TEST(TlsMirrorRecordCipher, CounterEntersTheNonceLittleEndianFromZero) {
  const RecordKey key = ClientToServerKey();
  auto encryptor = Encryptor::New(key.key, key.nonce_mask);
  ASSERT_TRUE(encryptor.ok());
  struct Case {
    int record;  // 1 for the first record sealed
    size_t byte;
    uint8_t xored;  // 0: the nonce is the mask itself
  } cases[] = {{1, 4, 0}, {2, 4, 0x01}, {256, 4, 0xff}, {257, 5, 0x01}};
  const std::string text = "hidden";
  const std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int sealed_so_far = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::vector<uint8_t> sealed;
    while (sealed_so_far < c.record) {
      sealed.clear();
      encryptor->Seal(sealed, plain);
      ++sealed_so_far;
    }
    std::array<uint8_t, 12> nonce{};
    std::copy(key.nonce_mask.begin(), key.nonce_mask.end(), nonce.begin());
    nonce[c.byte] ^= c.xored;
    EXPECT_TRUE(OpensWithNonce(key, nonce, sealed, plain));
  }
}

TEST(TlsMirrorRecordCipher, FailedOpenKeepsTheCounterValue) {
  const RecordKey key = ClientToServerKey();
  auto encryptor = Encryptor::New(key.key, key.nonce_mask);
  auto decryptor = Decryptor::New(key.key, key.nonce_mask);
  ASSERT_TRUE(encryptor.ok() && decryptor.ok());
  const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5};
  std::vector<uint8_t> sealed_first, sealed_second, plain;
  encryptor->Seal(sealed_first, first);
  encryptor->Seal(sealed_second, second);

  // Records of the real session that do not open: a foreign one, one too short for a tag, and
  // the right record with one bit flipped.
  std::vector<uint8_t> flipped = sealed_first;
  flipped.back() ^= 1;
  for (const std::vector<uint8_t>& foreign :
       {std::vector<uint8_t>(40, 0xab), std::vector<uint8_t>(5, 0), flipped}) {
    EXPECT_TRUE(decryptor->Open(foreign, plain));
  }
  ASSERT_FALSE(decryptor->Open(sealed_first, plain));
  EXPECT_EQ(plain, first);
  EXPECT_TRUE(decryptor->Open(sealed_first, plain)) << "a replayed record must not open";
  ASSERT_FALSE(decryptor->Open(sealed_second, plain));
  EXPECT_EQ(plain, second);
}

TEST(TlsMirrorRecordCipher, RefusesAMaskOfTheWrongSize) {
  const std::array<uint8_t, 16> key{};
  for (size_t size : {0, 11, 13}) {
    const std::vector<uint8_t> mask(size);
    EXPECT_EQ(Encryptor::New(key, mask).error().text(), "tlsmirror: invalid nonce mask size");
    EXPECT_EQ(Decryptor::New(key, mask).error().text(), "tlsmirror: invalid nonce mask size");
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
