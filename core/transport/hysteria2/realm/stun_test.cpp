// STUN Binding messages: the request's bytes, and a table of answers as servers send them and
// as they must not be taken (malformed, another transaction, an error answer).
#include "transport/hysteria2/realm/stun.h"

#include <gtest/gtest.h>

namespace tarsel::transport::hysteria2::realm {
namespace {

using Bytes = std::vector<uint8_t>;

const StunTransaction kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// A message of `type` for transaction `id` holding `attributes` (already encoded); `length`
// overrides the header's length field when not negative.
Bytes Message(uint16_t type, const StunTransaction& id, const Bytes& attributes, int length = -1) {
  const size_t n = length < 0 ? attributes.size() : static_cast<size_t>(length);
  Bytes m = {
      uint8_t(type >> 8), uint8_t(type), uint8_t(n >> 8), uint8_t(n), 0x21, 0x12, 0xA4, 0x42};
  m.insert(m.end(), id.begin(), id.end());
  m.insert(m.end(), attributes.begin(), attributes.end());
  return m;
}

Bytes Attribute(uint16_t kind, const Bytes& value) {
  Bytes a = {uint8_t(kind >> 8), uint8_t(kind), uint8_t(value.size() >> 8), uint8_t(value.size())};
  a.insert(a.end(), value.begin(), value.end());
  while (a.size() % 4)
    a.push_back(0);
  return a;
}

// 192.0.2.1:32853 in XOR-MAPPED-ADDRESS form (the RFC 5769 sample address).
const Bytes kXorV4 = Attribute(0x0020, {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43});
// 198.51.100.9:3478 as plain MAPPED-ADDRESS.
const Bytes kPlainV4 = Attribute(0x0001, {0x00, 0x01, 0x0d, 0x96, 198, 51, 100, 9});

Bytes XorV6() {
  // 2001:db8::1 port 443, XORed with the cookie and kId.
  const uint8_t ip[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes v = {0x00, 0x02, uint8_t((443 ^ 0x2112) >> 8), uint8_t((443 ^ 0x2112) & 0xff)};
  for (int i = 0; i < 16; ++i)
    v.push_back(ip[i] ^ mask[i]);
  return Attribute(0x0020, v);
}

TEST(StunBinding, RequestIsAHeaderWithTheCookieAndTransaction) {
  const Bytes m = EncodeBindingRequest(kId);
  EXPECT_EQ(m, Message(0x0001, kId, {}));
  EXPECT_TRUE(LooksLikeStun(m));
  EXPECT_EQ(StunTransactionOf(m), kId);
  EXPECT_NE(NewStunTransaction(), NewStunTransaction());
}

TEST(StunBinding, AnswersAreReadOrRefused) {
  const Bytes other_attribute = Attribute(0x8022, {'c', 'o', 't', 'u', 'r', 'n'});
  StunTransaction other = kId;
  other[11] ^= 1;
  struct Case {
    const char* name;
    Bytes datagram;
    std::string want;  // the address, or the error text
  } cases[] = {
      {"xor-mapped IPv4", Message(0x0101, kId, kXorV4), "192.0.2.1:32853"},
      {"xor-mapped IPv6", Message(0x0101, kId, XorV6()), "[2001:db8::1]:443"},
      {"mapped only (old servers)", Message(0x0101, kId, kPlainV4), "198.51.100.9:3478"},
      {"xor-mapped wins over mapped",
       Message(0x0101, kId,
               [&] {
                 Bytes a = kPlainV4;
                 a.insert(a.end(), kXorV4.begin(), kXorV4.end());
                 return a;
               }()),
       "192.0.2.1:32853"},
      {"unknown attributes are skipped",
       Message(0x0101, kId,
               [&] {
                 Bytes a = other_attribute;
                 a.insert(a.end(), kXorV4.begin(), kXorV4.end());
                 return a;
               }()),
       "192.0.2.1:32853"},
      {"another transaction", Message(0x0101, other, kXorV4), "stun: transaction id mismatch"},
      {"an error answer", Message(0x0111, kId, {}), "stun: binding error answer"},
      {"a request, not an answer", Message(0x0001, kId, {}), "stun: not a binding success answer"},
      {"no address", Message(0x0101, kId, other_attribute),
       "stun: answer without a mapped address"},
      {"shorter than a header", Bytes(19, 0), "stun: not a STUN message"},
      {"length field beyond the datagram", Message(0x0101, kId, kXorV4, 16),
       "stun: not a STUN message"},
      {"length not a multiple of 4", Message(0x0101, kId, {0, 0, 0, 0, 0, 0}, 6),
       "stun: not a STUN message"},
      {"QUIC long header bit",
       [] {
         Bytes m = Message(0x0101, kId, kXorV4);
         m[0] |= 0xc0;
         return m;
       }(),
       "stun: not a STUN message"},
      {"attribute longer than the message",
       Message(0x0101, kId, {0x00, 0x20, 0x00, 0x10, 0, 1, 0, 0}), "stun: malformed attribute"},
      {"IPv4 address of the wrong size",
       Message(0x0101, kId,
               Attribute(0x0020, {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0, 0, 0, 0})),
       "stun: malformed address attribute"},
      {"unknown family", Message(0x0101, kId, Attribute(0x0020, {0x00, 0x03, 0, 0, 1, 2, 3, 4})),
       "stun: unknown address family"},
  };
  for (const auto& c : cases) {
    auto got = ParseBindingResponse(c.datagram, kId);
    EXPECT_EQ(got ? got->String() : got.error().text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::hysteria2::realm
