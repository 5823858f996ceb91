// Datagram protection: every cipher opens what it sealed, and a changed bit or a short
// datagram is refused instead of reaching KCP.
#include "transport/kcptun/packet_crypt.h"

#include <gtest/gtest.h>

namespace tarsel::transport::kcptun {
namespace {

TEST(KcptunPacketCrypt, SealOpenAndTamper) {
  const char* names[] = {"aes",  "aes-128", "aes-192", "salsa20", "blowfish",    "twofish", "cast5",
                         "3des", "tea",     "xtea",    "xor",     "aes-128-gcm", "none"};
  for (const char* name : names) {
    std::string crypt = name;
    PacketCryptPtr c = NewPacketCrypt(crypt, "secret");
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(crypt, name);
    // Payload lengths on and off the cipher's block size.
    for (size_t len : {size_t(0), size_t(8), size_t(33), size_t(1300)}) {
      std::vector<uint8_t> payload(len);
      for (size_t i = 0; i < len; ++i)
        payload[i] = static_cast<uint8_t>(i * 13 + 1);
      std::vector<uint8_t> packet(c->HeaderSize() + len + c->TrailerSize());
      std::copy(payload.begin(), payload.end(), packet.begin() + c->HeaderSize());
      c->Seal(packet);
      std::vector<uint8_t> tampered = packet;
      auto opened = c->Open(packet);
      ASSERT_TRUE(opened) << name << " " << len;
      EXPECT_TRUE(std::vector<uint8_t>(opened->begin(), opened->end()) == payload) << name;
      tampered[tampered.size() - 1] ^= 0x40;
      EXPECT_FALSE(c->Open(tampered)) << name << " " << len;
    }
    std::vector<uint8_t> runt(c->HeaderSize() + c->TrailerSize() - 1);
    EXPECT_FALSE(c->Open(runt)) << name;
  }
}

TEST(KcptunPacketCrypt, KeyDerivationIsThePeers) {
  // PBKDF2-HMAC-SHA1 of "test", 4096 rounds, salt "kcp-go", 32 bytes (computed independently).
  const std::vector<uint8_t> want = {0xfc, 0x03, 0x27, 0xc6, 0x66, 0x99, 0xe5, 0x62,
                                     0x2b, 0xe3, 0xb1, 0x08, 0xe3, 0x36, 0x99, 0x13,
                                     0x75, 0xba, 0x42, 0x97, 0x50, 0x93, 0x9d, 0x57,
                                     0x00, 0x3d, 0xc8, 0x9d, 0x9f, 0xed, 0x88, 0x59};
  EXPECT_EQ(DeriveKey("test"), want);
}

}  // namespace
}  // namespace tarsel::transport::kcptun
