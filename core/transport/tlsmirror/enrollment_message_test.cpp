// The enrollment messages byte for byte: the 86-byte request this client sends, and how the
// hand-made protobuf readers take fields, repeats, unknown fields, groups and broken input.
#include "transport/tlsmirror/enrollment_message.h"

#include <gtest/gtest.h>

#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

std::vector<uint8_t> MessageBytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(TLSMirrorEnrollmentMessage, RequestOfThisClientIsEightySixBytesInFieldOrder) {
  const auto id = testing::CountingBytes(0x00);
  EnrollmentRequest request{
      .server_identifier = {id.begin(), id.begin() + 16},
      .client_random = {testing::kTestClientRandom.begin(), testing::kTestClientRandom.end()},
      .server_random = {testing::kTestServerRandom.begin(), testing::kTestServerRandom.end()},
      .field4 = {},
      .field5 = {}};
  const std::vector<uint8_t> wire = EncodeEnrollmentRequest(request);
  std::vector<uint8_t> want = {0x0a, 0x10};
  want.insert(want.end(), id.begin(), id.begin() + 16);
  want.insert(want.end(), {0x12, 0x20});
  want.insert(want.end(), testing::kTestClientRandom.begin(), testing::kTestClientRandom.end());
  want.insert(want.end(), {0x1a, 0x20});
  want.insert(want.end(), testing::kTestServerRandom.begin(), testing::kTestServerRandom.end());
  EXPECT_EQ(wire.size(), 86u);
  EXPECT_EQ(wire, want);
  auto back = DecodeEnrollmentRequest(wire);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, request);
  // Empty fields are left out; 4 and 5 follow in number order when set.
  EXPECT_EQ(EncodeEnrollmentRequest({.server_identifier = {},
                                     .client_random = {},
                                     .server_random = {},
                                     .field4 = {0xdd},
                                     .field5 = {0xee}}),
            MessageBytes({0x22, 0x01, 0xdd, 0x2a, 0x01, 0xee}));
}

TEST(TLSMirrorEnrollmentMessage, RequestDecoding) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string error;
    EnrollmentRequest want;
  };
  const EnrollmentRequest none{};
  auto with_id = [](std::vector<uint8_t> id) {
    EnrollmentRequest r;
    r.server_identifier = std::move(id);
    return r;
  };
  const Case cases[] = {
      {"empty body", {}, "", none},
      {"field number 0", MessageBytes({0x00}), "tlsmirror: invalid protobuf field number", none},
      {"field 9 varint before field 1", MessageBytes({0x48, 0x05, 0x0a, 0x01, 0xaa}), "",
       with_id({0xaa})},
      {"repeated field keeps the last", MessageBytes({0x0a, 0x01, 0xaa, 0x0a, 0x01, 0xbb}), "",
       with_id({0xbb})},
      {"unknown bytes field dropped", MessageBytes({0x32, 0x01, 0xcc, 0x0a, 0x01, 0xaa}), "",
       with_id({0xaa})},
      {"fields 4 and 5 kept", MessageBytes({0x22, 0x01, 0xdd, 0x2a, 0x01, 0xee}), "",
       EnrollmentRequest{.server_identifier = {},
                         .client_random = {},
                         .server_random = {},
                         .field4 = {0xdd},
                         .field5 = {0xee}}},
      {"length past the end", MessageBytes({0x0a, 0x05, 0xaa}), "unexpected EOF", none},
      {"tag without length", MessageBytes({0x0a}), "unexpected EOF", none},
      {"eleven-byte varint",
       MessageBytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "tlsmirror: invalid protobuf varint", none},
      {"varint cut after ten bytes",
       MessageBytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       "unexpected EOF", none},
      {"fixed32 skipped", MessageBytes({0x0d, 1, 2, 3, 4, 0x0a, 0x01, 0xaa}), "", with_id({0xaa})},
      {"fixed64 cut short", MessageBytes({0x09, 1, 2, 3}), "unexpected EOF", none},
      {"group skipped", MessageBytes({0x0b, 0x08, 0x01, 0x0c, 0x0a, 0x01, 0xaa}), "",
       with_id({0xaa})},
      {"group closed by another number", MessageBytes({0x0b, 0x14}),
       "tlsmirror: mismatched protobuf end group", none},
      {"group holding field 0", MessageBytes({0x0b, 0x00}),
       "tlsmirror: invalid protobuf field number", none},
      {"end group alone", MessageBytes({0x0c}), "tlsmirror: unexpected protobuf end group", none},
      {"wire type 6", MessageBytes({0x0e}),
       "tlsmirror: unsupported enrollment protobuf wire type 6", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeEnrollmentRequest(c.body);
    EXPECT_EQ(got.error().text(), c.error);
    if (c.error.empty() && got.ok()) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(TLSMirrorEnrollmentMessage, ResponseEncodingAndDecoding) {
  EXPECT_EQ(EncodeEnrollmentResponse(true), MessageBytes({0x08, 0x01}));
  EXPECT_TRUE(EncodeEnrollmentResponse(false).empty());
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string error;
    bool accepted;
  };
  const Case cases[] = {
      {"empty is a refusal", {}, "", false},
      {"accepted", MessageBytes({0x08, 0x01}), "", true},
      {"any non-zero value", MessageBytes({0x08, 0x02}), "", true},
      {"zero", MessageBytes({0x08, 0x00}), "", false},
      {"the last occurrence wins", MessageBytes({0x08, 0x01, 0x08, 0x00}), "", false},
      {"other field skipped", MessageBytes({0x10, 0x01, 0x08, 0x01}), "", true},
      {"field 1 as bytes is skipped", MessageBytes({0x0a, 0x01, 0x01}), "", false},
      {"value missing", MessageBytes({0x08}), "unexpected EOF", false},
      {"field number 0", MessageBytes({0x00, 0x01}), "tlsmirror: invalid protobuf field number",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeEnrollmentResponse(c.body);
    EXPECT_EQ(got.error().text(), c.error);
    if (c.error.empty() && got.ok()) {
      EXPECT_EQ(*got, c.accepted);
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
