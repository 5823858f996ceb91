#include "transport/tlsmirror/watermark.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include "transport/tlsmirror/session_for_test.h"
#include "transport/tlsmirror/tls_record.h"

namespace tarsel::transport::tlsmirror {
namespace {

using testing::kTestClientRandom;
using testing::kTestPrimaryKey;
using testing::kTestServerRandom;

SequenceWatermark ClientToServerWatermark() {
  return *SequenceWatermark::New(kTestPrimaryKey, kClientToServer, kTestClientRandom,
                                 kTestServerRandom);
}

// 16-byte steps cross the 64-byte keystream blocks; the result must be one continuous stream.
TEST(TlsMirrorWatermark, SixteenByteStepsFollowOneContinuousKeystream) {
  const auto key = *DeriveSequenceWatermarkingKey(kTestPrimaryKey, kClientToServer,
                                                  kTestClientRandom, kTestServerRandom);
  std::vector<uint8_t> whole(16 * 21);
  crypto_stream_xchacha20(whole.data(), whole.size(), key.nonce.data(), key.key.data());

  SequenceWatermark watermark = ClientToServerWatermark();
  std::vector<uint8_t> stepped;
  for (size_t i = 0; i < 21; ++i) {
    std::vector<uint8_t> fragment(16 + i, 0);
    watermark.Apply(kApplicationDataType, fragment);
    EXPECT_TRUE(std::all_of(fragment.begin(), fragment.begin() + i, [](uint8_t b) { return !b; }))
        << "only the last 16 bytes change";
    stepped.insert(stepped.end(), fragment.end() - 16, fragment.end());
  }
  EXPECT_EQ(stepped, whole);
}

TEST(TlsMirrorWatermark, AppliesToApplicationDataAndAlertsOfSixteenBytes) {
  struct Case {
    uint8_t type;
    size_t size;
    bool applies;
  } cases[] = {{kApplicationDataType, 16, true},  {kAlertType, 16, true},
               {kApplicationDataType, 15, false}, {kAlertType, 2, false},
               {kHandshakeType, 100, false},      {kChangeCipherSpecType, 16, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type} * 1000 + c.size);
    SequenceWatermark watermark = ClientToServerWatermark();
    std::vector<uint8_t> fragment(c.size, 0);
    watermark.Apply(c.type, fragment);
    EXPECT_EQ(std::any_of(fragment.begin(), fragment.end(), [](uint8_t b) { return b; }),
              c.applies);
    EXPECT_EQ(SequenceWatermark::Applies(c.type, c.size), c.applies);
  }
}

// The receiving end removes the watermark with its own copy of the stream; a record dropped on
// the way leaves every following record altered, which the record AEAD then refuses.
TEST(TlsMirrorWatermark, ADroppedRecordDesynchronisesTheRest) {
  SequenceWatermark sender = ClientToServerWatermark();
  SequenceWatermark receiver = ClientToServerWatermark();
  std::vector<std::vector<uint8_t>> records(4, std::vector<uint8_t>(20, 0x11));
  for (auto& r : records)
    sender.Apply(kApplicationDataType, r);
  for (size_t i : {size_t{0}, size_t{2}, size_t{3}}) {  // record 1 dropped
    receiver.Apply(kApplicationDataType, records[i]);
    EXPECT_EQ(records[i] == std::vector<uint8_t>(20, 0x11), i == 0) << i;
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
