#include "transport/tlsmirror/hidden_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "transport/tlsmirror/keys.h"
#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using testing::kTestClientRandom;
using testing::kTestPrimaryKey;
using testing::kTestServerRandom;

TEST(TlsMirrorHiddenRecord, PayloadSizesKeepTheFragmentWithin16384) {
  struct Case {
    size_t explicit_nonce;
    bool padding;
    size_t max;
  } cases[] = {{0, false, 16368}, {0, true, 16364}, {8, false, 16360}, {8, true, 16356}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    auto max = MaxHiddenPayload(c.explicit_nonce, c.padding);
    ASSERT_TRUE(max.ok());
    EXPECT_EQ(*max, c.max);
  }

  const std::vector<uint8_t> data(40000);
  std::vector<size_t> sizes;
  for (auto payload : CutIntoPayloads(data, 16368))
    sizes.push_back(payload.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{16368, 16368, 7264}));
  EXPECT_TRUE(CutIntoPayloads({}, 16368).empty());
}

TEST(TlsMirrorHiddenRecord, UnpackPadding) {
  struct Case {
    std::vector<uint8_t> plain;
    bool ok;
    std::vector<uint8_t> payload;
  } cases[] = {
      {{0, 0, 0}, false, {}},                           // shorter than the trailer
      {{'a', 'b', 0, 0, 0, 3}, false, {}},              // names more bytes than precede it
      {{'a', 'b', 0, 0, 0, 0}, true, {}},               // empty payload, filler ignored
      {{'a', 'b', 'c', 0, 0, 0, 2}, true, {'a', 'b'}},  // filler between payload and trailer
      {{'a', 'b', 0, 0, 0, 2}, true, {'a', 'b'}},
      {{0x80, 0, 0, 0}, false, {}},  // a length with the top bit set
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> payload;
    EXPECT_EQ(UnpackPadding(c.plain, payload), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), c.payload);
    }
  }
  std::vector<uint8_t> packed = {'x', 'y', 'z'};
  PackPadding(packed);
  EXPECT_EQ(packed, (std::vector<uint8_t>{'x', 'y', 'z', 0, 0, 0, 3}));
}

TEST(TlsMirrorHiddenRecord, SealedFragmentsOpenOnTheOtherEndOnly) {
  const auto key =
      *DeriveEncryptionKey(kTestPrimaryKey, kClientToServer, kTestClientRandom, kTestServerRandom);
  const auto other =
      *DeriveEncryptionKey(kTestPrimaryKey, kServerToClient, kTestClientRandom, kTestServerRandom);
  for (size_t explicit_nonce : {size_t{0}, kExplicitNonceSize}) {
    for (bool padding : {false, true}) {
      SCOPED_TRACE(explicit_nonce * 10 + padding);
      auto sealer = *Encryptor::New(key.key, key.nonce_mask);
      auto opener = *Decryptor::New(key.key, key.nonce_mask);
      auto wrong_direction = *Decryptor::New(other.key, other.nonce_mask);
      std::vector<uint8_t> payload(*MaxHiddenPayload(explicit_nonce, padding));
      std::iota(payload.begin(), payload.end(), uint8_t{0});

      const auto fragment = SealHiddenFragment(sealer, explicit_nonce, padding, payload);
      EXPECT_EQ(fragment.size(), kMaxFragment);
      EXPECT_TRUE(std::all_of(fragment.begin(), fragment.begin() + explicit_nonce,
                              [](uint8_t b) { return b == 0; }));
      std::vector<uint8_t> opened;
      EXPECT_EQ(OpenHiddenFragment(wrong_direction, explicit_nonce, padding, fragment, opened),
                HiddenOpen::kNotHidden);
      // The receiver skips the explicit nonce without checking it.
      auto relabelled = fragment;
      std::fill_n(relabelled.begin(), explicit_nonce, 0x5a);
      ASSERT_EQ(OpenHiddenFragment(opener, explicit_nonce, padding, relabelled, opened),
                HiddenOpen::kPayload);
      EXPECT_EQ(opened, payload);
    }
  }
}

TEST(TlsMirrorHiddenRecord, OursWithABadTrailerIsDroppedAndTooShortIsNotOurs) {
  const auto key =
      *DeriveEncryptionKey(kTestPrimaryKey, kClientToServer, kTestClientRandom, kTestServerRandom);
  auto sealer = *Encryptor::New(key.key, key.nonce_mask);
  auto opener = *Decryptor::New(key.key, key.nonce_mask);
  std::vector<uint8_t> opened{1};
  EXPECT_EQ(OpenHiddenFragment(opener, 8, true, std::vector<uint8_t>(15), opened),
            HiddenOpen::kNotHidden);
  // Sealed without the trailer, opened by an end that expects one: 3 bytes are no trailer.
  const auto fragment = SealHiddenFragment(sealer, 0, false, std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(OpenHiddenFragment(opener, 0, true, fragment, opened), HiddenOpen::kDropped);
  EXPECT_TRUE(opened.empty());
}

TEST(TlsMirrorHiddenRecord, ExplicitNonceCountsBigEndianFromOne) {
  ExplicitNonceCounter counter;
  EXPECT_EQ(counter.Next(), (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  for (int i = 2; i < 256; ++i)
    counter.Next();
  EXPECT_EQ(counter.Next(), (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
