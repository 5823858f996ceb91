/*
 * Runs the wire library against fixed vectors for secrets, keys, sealed packets, Retry tags and
 * packet number coding. The packet tests derive key material for a version and suite and hand it
 * to one PacketProtection to seal; where they also open, a second one built from the same keys
 * does it, so sender and receiver share nothing but those keys. The Initial and Retry tests start
 * from kClientDcid, and changing it would invalidate their vectors.
 */
#include "component/quic_wire/packet_protection.h"

#include <gtest/gtest.h>

#include "component/quic_wire/packet_number.h"
#include "transport/quic/retry_integrity.h"
#include "transport/quic/test_hex.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;
namespace {

using testing::Hex;
using testing::ToHex;

// Both directions' Initial secrets are derived from this ID, including the server's, and it is
// also the original DCID that the Retry tags authenticate.
const std::vector<uint8_t> kClientDcid = Hex("8394c8f03e515708");

// The client hello of the published client Initial, as its CRYPTO frame.
const std::vector<uint8_t> kClientCryptoFrame =
    Hex("060040f1010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c"
        "00000413011302010000c000000010000e00000b6578616d706c652e636f6dff01000100000a00080006"
        "001d0017001800100007000504616c706e000500050100000000003300260024001d00209370b2c9caa4"
        "7fbabaf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b0003020304000d0010000e040305"
        "0306030203080408050806002d00020101001c00024001003900320408ffffffffffffffff05048000ff"
        "ff07048000ffff0801100104800075300901100f088394c8f03e51570806048000ffff");

// The server's Initial payload: an ACK and the server hello.
const std::vector<uint8_t> kServerPayload =
    Hex("02000000000600405a020000560303eefce7f7b37ba1d1632e96677825ddf73988cfc79825df566dc5430b"
        "9a045a1200130100002e00330024001d00209d3c940d89690b84d08a60993c144eca684d1081287c834d53"
        "11bcf32bb9da1a002b00020304");

// One version's Initial key schedule and packets, in hex. Secrets and keys are compared in full;
// client_protected_head is compared over its own length, so it may be a prefix of the packet, and
// an empty client_tag switches that comparison off.
struct InitialVector {
  uint32_t version;
  const char* client_secret;
  const char* client_key;
  const char* client_iv;
  const char* client_hp;
  const char* server_secret;
  const char* server_key;
  const char* server_iv;
  const char* server_hp;
  const char* client_header;          // unprotected, packet number 2
  const char* client_protected_head;  // first bytes of the protected client Initial
  const char* client_tag;             // last 16 bytes of the protected client Initial
  const char* server_header;          // unprotected, packet number 1
  const char* server_protected;
};

const InitialVector kInitialVectors[] = {
    {kVersion1, "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea",
     "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
     "9f50449e04a0e810283a1e9933adedd2",
     "3c199828fd139efd216c155ad844cc81fb82fa8d7446fa7d78be803acdda951b",
     "cf3a5331653c364c88f0f379b6067e37", "0ac1493ca1905853b0bba03e",
     "c206b8d9b9f0f37644430b490eeaa314", "c300000001088394c8f03e5157080000449e00000002",
     "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11d242b123dc9bd8bab936b47d92"
     "ec356c0bab7df5976d27cd449f63300099f3991c260ec4c60d17b31f8429157bb35a1282a643a8d2262cad67"
     "500cadb8e7378c8eb7539ec4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df621230c83711b3"
     "9343fa028cea7f7fb5ff89eac2308249a02252155e2347b63d58c5457afd84d05dfffdb20392844ae8121546"
     "82e9cf012f9021a6f0be17ddd0c2084dce25ff9b06cde535d0f920a2db1bf362c23e596d11a4f5a6cf394883"
     "8a3aec4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760b7bad1db4ba3485e8a94dc250ae3fd"
     "b41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db059ae0648db2f64264ed5e39be2e20d82df566da8d"
     "d5998ccabdae053060ae6c7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363aa5f899"
     "37f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556be52afe3f565636ad1b17d508b"
     "73d8743eeb524be22b3dcbc2c7468d54119c7468449a13d8e3b95811a198f3491de3e7fe942b330407abf82a"
     "4ed7c1b311663ac69890f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00f064c99e3d"
     "d97911d39fe9c5d0b23a229a234cb36186c4819e8b9c5927726632291d6a418211cc2962e20fe47feb3edf33"
     "0f2c603a9d48c0fcb5699dbfe5896425c5bac4aee82e57a85aaf4e2513e4f05796b07ba2ee47d80506f8d2c2"
     "5e50fd14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c1f28ff18f58891ffef132eef2fa09346ae"
     "e33c28eb130ff28f5b766953334113211996d20011a198e3fc433f9f2541010ae17c1bf202580f6047472fb3"
     "6857fe843b19f5984009ddc324044e847a4f4a0ab34f719595de37252d6235365e9b84392b061085349d7320"
     "3a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77fcb2c0e0eb605cb0504db87632c"
     "f3d8b4dae6e705769d1de354270123cb11450efc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d069f"
     "c33bd801b03adea2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e72404790a2181014"
     "f3b94a4e97d117b438130368cc39dbb2d198065ae3986547926cd2162f40a29f0c3c8745c0f50fba3852e566"
     "d44575c29d39a03f0cda721984b6f440591f355e12d439ff150aab7613499dbd49adabc8676eef023b15b65b"
     "fc5ca06948109f23f350db82123535eb8a7433bdabcb909271a6ecbcb58b936a88cd4e8f2e6ff5800175f113"
     "253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0be79e2fb8f5d5fbbe2e30ecadd220723c8c0aea807"
     "8cdfcb3868263ff8f0940054da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64491c85194aab76"
     "0d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9f96f3ca9ec1dde434da7d2d392"
     "b905ddf3d1f9af93d1af5950bd493f5aa731b4056df31bd267b6b90a079831aaf579be0a39013137aac6d404"
     "f518cfd46840647e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241e221af4486"
     "0018ab0856972e194cd934",
     "e221af44860018ab0856972e194cd934", "c1000000010008f067a5502a4262b50040750001",
     "cf000000010008f067a5502a4262b5004075c0d95a482cd0991cd25b0aac406a5816b6394100f37a1c6979755"
     "4780bb38cc5a99f5ede4cf73c3ec2493a1839b3dbcba3f6ea46c5b7684df3548e7ddeb9c3bf9c73cc3f3bded7"
     "4b562bfb19fb84022f8ef4cdd93795d77d06edbb7aaf2f58891850abbdca3d20398c276456cbc42158407dd07"
     "4ee"},
    {kVersion2, "14ec9d6eb9fd7af83bf5a668bc17a7e283766aade7ecd0891f70f9ff7f4bf47b",
     "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
     "45b95e15235d6f45a6b19cbcb0294ba9",
     "0263db1782731bf4588e7e4d93b7463907cb8cd8200b5da55a8bd488eafc37c1",
     "82db637861d55e1d011f19ea71d5d2a7", "dd13c276499c0249d3310652",
     "edf6d05c83121201b436e16877593c3a", "d36b3343cf088394c8f03e5157080000449e00000002",
     "d76b3343cf088394c8f03e5157080000449ea0c95e82", "", "d16b3343cf0008f067a5502a4262b50040750001",
     "dc6b3343cf0008f067a5502a4262b5004075d92faaf16f05d8a4398c47089698baeea26b91eb761d9b89237bbf8"
     "7263017915358230035f7fd3945d88965cf17f9af6e16886c61bfc703106fbaf3cb4cfa52382dd16a393e4275"
     "7507698075b2c984c707f0a0812d8cd5a6881eaf21ceda98f4bd23f6fe1a3e2c43edd9ce7ca84bed8521e2e14"
     "0"},
};

PacketProtection MustProtection(CipherSuite suite, const PacketKeyMaterial& keys) {
  auto p = PacketProtection::New(suite, keys);
  EXPECT_TRUE(p) << p.error().text();
  return std::move(*p);
}

// Works down the key schedule from secret to key, IV and header protection key, so the first
// mismatch shows which derivation step went astray. Both secrets come from one call, and the same
// function expands them for either direction.
TEST(QuicPacketProtection, InitialKeysMatchPublishedVectors) {
  for (const InitialVector& v : kInitialVectors) {
    SCOPED_TRACE(v.version);
    const VersionConstants& version = *FindVersion(v.version);
    const InitialSecrets secrets = DeriveInitialSecrets(version, kClientDcid);
    EXPECT_EQ(ToHex(secrets.client), v.client_secret);
    EXPECT_EQ(ToHex(secrets.server), v.server_secret);
    const auto client =
        DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, version, secrets.client);
    EXPECT_EQ(ToHex(client.key), v.client_key);
    EXPECT_EQ(ToHex(client.iv), v.client_iv);
    EXPECT_EQ(ToHex(client.hp), v.client_hp);
    const auto server =
        DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, version, secrets.server);
    EXPECT_EQ(ToHex(server.key), v.server_key);
    EXPECT_EQ(ToHex(server.iv), v.server_iv);
    EXPECT_EQ(ToHex(server.hp), v.server_hp);
  }
}

TEST(QuicPacketProtection, ClientInitialSealsToPublishedBytesAndOpensBack) {
  for (const InitialVector& v : kInitialVectors) {
    SCOPED_TRACE(v.version);
    const VersionConstants& version = *FindVersion(v.version);
    const auto keys = DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, version,
                                              DeriveInitialSecrets(version, kClientDcid).client);
    auto sender = MustProtection(CipherSuite::kAes128GcmSha256, keys);
    std::vector<uint8_t> payload = kClientCryptoFrame;
    // A 22-byte header, 1162 bytes of payload and the 16-byte tag make 1200. The header's length
    // field agrees: 4 + 1162 + 16 = 1182, written as 449e, so another payload size would
    // contradict the authenticated header.
    payload.resize(1162, 0);  // PADDING up to a 1200-byte datagram
    const auto header = Hex(v.client_header);
    const auto packet = sender.Seal(header, 2, payload);
    ASSERT_EQ(packet.size(), 1200u);
    const std::string head = v.client_protected_head;
    EXPECT_EQ(ToHex(packet).substr(0, head.size()), head);
    if (*v.client_tag) {
      EXPECT_EQ(ToHex(std::span(packet).last(16)), v.client_tag);
    }

    auto receiver = MustProtection(CipherSuite::kAes128GcmSha256, keys);
    // Open removes the protection in place, so it works on a copy and leaves the sealed packet as
    // it was.
    auto received = packet;
    // The packet number starts four bytes before the end of the clear header, and -1 stands for no
    // packet received yet.
    auto opened = receiver.Open(received, header.size() - 4, -1);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->packet_number, 2u);
    EXPECT_EQ(opened->header_length, header.size());
    EXPECT_EQ(std::vector<uint8_t>(opened->payload.begin(), opened->payload.end()), payload);
    // Checks that the buffer itself again holds the clear header, since header protection had
    // masked bits of the first byte and the packet number.
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + header.size()), header);
  }
}

TEST(QuicPacketProtection, ServerInitialSealsToPublishedBytes) {
  for (const InitialVector& v : kInitialVectors) {
    SCOPED_TRACE(v.version);
    const VersionConstants& version = *FindVersion(v.version);
    const auto keys = DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, version,
                                              DeriveInitialSecrets(version, kClientDcid).server);
    auto sender = MustProtection(CipherSuite::kAes128GcmSha256, keys);
    // The header's 4075 is 117: two packet number bytes, 99 of payload and the 16-byte tag. The
    // result is compared whole, 20 + 99 + 16 = 135 bytes.
    EXPECT_EQ(ToHex(sender.Seal(Hex(v.server_header), 1, kServerPayload)), v.server_protected);
  }
}

// A one-byte short-header packet under ChaCha20-Poly1305, with the key-update secret that
// follows from the same secret.
TEST(QuicPacketProtection, ChachaShortHeaderMatchesPublishedVectors) {
  // Used directly as the traffic secret, with no Initial derivation before it; its 32 bytes match
  // the SHA-256 output length of this suite.
  const auto secret = Hex("9ac4f4f22615332042d6502614826c1a4790c5e18f2d44d01703159bc6ce7ff1");
  struct Case {
    uint32_t version;
    const char* key;
    const char* iv;
    const char* hp;
    const char* ku;
    const char* packet;
  } cases[] = {
      {kVersion1, "c6d98ff3441c3fe1b2182094f69caa2ed4b716b65488960a7a984979fb23e1c8",
       "e0459b3474bdd0e44a41c144",
       "25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4",
       "1223504755036d556342ee9361d253421a826c9ecdf3c7148684b36b714881f9",
       "4cfe4189655e5cd55c41f69080575d7999c25a5bfb"},
      {kVersion2, "3bfcddd72bcf02541d7fa0dd1f5f9eeea817e09a6963a0e6c7df0f9a1bab90f2",
       "a6b5bc6ab7dafce30ffff5dd",
       "d659760d2ba434a226fd37b35c69e2da8211d10c4f12538787d65645d5d1b8e2", "",
       "5558b1c60ae7b6b932bc27d786f4bc2bb20f2162ba"},
  };
  // In hex this is 2700bff4. The header below carries the low three bytes, 00bff4, and Seal
  // receives the full number because the nonce depends on all of it.
  constexpr uint64_t kPacketNumber = 654360564;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const VersionConstants& version = *FindVersion(c.version);
    const auto keys =
        DerivePacketKeyMaterial(CipherSuite::kChacha20Poly1305Sha256, version, secret);
    EXPECT_EQ(ToHex(keys.key), c.key);
    EXPECT_EQ(ToHex(keys.iv), c.iv);
    EXPECT_EQ(ToHex(keys.hp), c.hp);
    if (*c.ku) {
      EXPECT_EQ(ToHex(NextKeyPhaseSecret(CipherSuite::kChacha20Poly1305Sha256, version, secret)),
                c.ku);
    }
    auto sender = MustProtection(CipherSuite::kChacha20Poly1305Sha256, keys);
    // The low bits of 0x42 are 2, which means three packet number bytes. The packet is 4 + 1 + 16
    // = 21 bytes; the 16-byte header protection sample starts four past the packet number's start,
    // at offset 5, and so ends exactly with the packet.
    const auto packet = sender.Seal(Hex("4200bff4"), kPacketNumber, Hex("01"));
    EXPECT_EQ(ToHex(packet), c.packet);

    // The receiver expects a number close to the one before; three bytes carry the rest.
    auto receiver = MustProtection(CipherSuite::kChacha20Poly1305Sha256, keys);
    auto received = packet;
    auto opened = receiver.Open(received, 1, kPacketNumber - 1);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->packet_number, kPacketNumber);
    EXPECT_EQ(ToHex(opened->payload), "01");
  }
}

TEST(QuicPacketProtection, RetryIntegrityTagMatchesPublishedPackets) {
  struct Case {
    uint32_t version;
    const char* retry;
  } cases[] = {
      {kVersion1, "ff000000010008f067a5502a4262b5746f6b656e04a265ba2eff4d829058fb3f0f2496ba"},
      {kVersion2, "cf6b3343cf0008f067a5502a4262b5746f6b656ec8646ce8bfe33952d955543665dcc7b6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const VersionConstants& version = *FindVersion(c.version);
    auto retry = Hex(c.retry);
    // The tag is computed over the packet without its last 16 bytes. The original DCID is an extra
    // input that a Retry does not carry itself, so the client must supply the one it sent.
    const auto body = std::span(retry).first(retry.size() - kRetryTagLength);
    EXPECT_EQ(ToHex(RetryIntegrityTag(version, kClientDcid, body)),
              ToHex(std::span(retry).last(kRetryTagLength)));
    EXPECT_TRUE(RetryIntegrityValid(version, kClientDcid, retry));
    // Another original DCID (an off-path forger's guess) or a changed token fails.
    EXPECT_FALSE(RetryIntegrityValid(version, Hex("8394c8f03e515709"), retry));
    retry[20] ^= 1;
    EXPECT_FALSE(RetryIntegrityValid(version, kClientDcid, retry));
  }
}

TEST(QuicPacketProtection, DamagedOrShortPacketsAreRefused) {
  const VersionConstants& version = *FindVersion(kVersion1);
  const auto keys =
      DerivePacketKeyMaterial(CipherSuite::kAes256GcmSha384, version, std::vector<uint8_t>(48, 7));
  auto sender = MustProtection(CipherSuite::kAes256GcmSha384, keys);
  const auto header = Hex("42000005");  // short header, 3-byte packet number 5
  // The layout used by the table below: first byte at 0, packet number at 1 to 3, payload at 4 to
  // 23 and tag at 24 to 39, 40 bytes in total.
  const auto packet = sender.Seal(header, 5, std::vector<uint8_t>(20, 0xab));
  // Offset 10 falls in the payload, the last byte in the tag and offset 2 in the masked packet
  // number, which is authenticated as part of the header and also alters the nonce. Cutting one
  // byte leaves a full sample at 5 to 20, so authentication is what fails; with 20 bytes the
  // sample lacks its last byte and the length check comes first.
  struct Case {
    const char* name;
    size_t flip;  // byte to damage, or SIZE_MAX for none
    size_t keep;  // bytes handed over
    Error want;
  } cases[] = {
      {"intact", SIZE_MAX, packet.size(), Error()},
      {"payload byte", 10, packet.size(), ErrPacketAuthentication},
      {"tag byte", packet.size() - 1, packet.size(), ErrPacketAuthentication},
      {"masked packet number", 2, packet.size(), ErrPacketAuthentication},
      {"truncated tag", SIZE_MAX, packet.size() - 1, ErrPacketAuthentication},
      {"no room for the sample", SIZE_MAX, 1 + 4 + 15, ErrPacketTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = MustProtection(CipherSuite::kAes256GcmSha384, keys);
    // Every case starts from a fresh copy, so neither the damage nor Open's in-place changes carry
    // over to the next one.
    std::vector<uint8_t> received(packet.begin(), packet.begin() + c.keep);
    if (c.flip != SIZE_MAX) received[c.flip] ^= 0x40;
    // With 4 as the largest number received, 5 is the expected one, so the intact packet decodes
    // to the number it was sealed with.
    auto opened = receiver.Open(received, 1, 4);
    // A default Error tests false and stands for success here.
    if (!c.want) {
      ASSERT_TRUE(opened) << opened.error().text();
      EXPECT_EQ(opened->packet_number, 5u);
      EXPECT_EQ(opened->payload.size(), 20u);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.want);
    }
  }
}

TEST(QuicPacketNumber, EncodedLengthAndDecodingFollowTheWindow) {
  // Sender side: the length must let twice the unacknowledged distance fit.
  struct LengthCase {
    // The distance is pn - largest_acked, with -1 when nothing has been acknowledged. 0xac5c02 is
    // 29519 past 0xabe8b3, doubled 59038, which fits two bytes; 0xace8fe is 65611 past, doubled
    // 131222, which needs three. For 128 the distance is 129, doubled 258, just over one byte.
    uint64_t pn;
    int64_t largest_acked;
    size_t want;
  } lengths[] = {
      {0xac5c02, 0xabe8b3, 2},
      {0xace8fe, 0xabe8b3, 3},
      {0, -1, 1},
      {127, -1, 1},  // 128 unacknowledged: exactly one byte's half window
      {128, -1, 2},
      {1u << 30, -1, 4},
  };
  for (const LengthCase& c : lengths)
    EXPECT_EQ(PacketNumberLength(c.pn, c.largest_acked), c.want) << c.pn;

  // Decoding picks the number with the given low bytes that lies nearest to largest + 1. For 0x17f
  // and low byte 00 the expected number is 0x180, and 0x100 and 0x200 are both 128 away; the tie
  // goes to the higher one. For 0x100 and ff, 0xff is 2 behind 0x101 while 0x1ff is 254 ahead, so
  // the older number wins.
  struct DecodeCase {
    int64_t largest;
    uint64_t truncated;
    size_t length;
    uint64_t want;
  } decodes[] = {
      {0xa82f30ea, 0x9b32, 2, 0xa82f9b32},
      {-1, 0, 1, 0},
      {0xff, 0x01, 1, 0x101},  // wraps forward past the window
      {0x100, 0xff, 1, 0xff},  // a late packet just behind
      {0x17f, 0x00, 1, 0x200},
      {(int64_t{1} << 62) - 2, 0xff, 1, (uint64_t{1} << 62) - 1},  // never past 2^62 - 1
  };
  for (const DecodeCase& c : decodes)
    EXPECT_EQ(DecodePacketNumber(c.largest, c.truncated, c.length), c.want) << c.truncated;

  // Whatever length the sender picks, a receiver that has seen no more than the acknowledged
  // number recovers the full one, across every window boundary.
  for (int64_t acked : {int64_t{-1}, int64_t{0}, int64_t{200}, int64_t{0xffff}, int64_t{1} << 30}) {
    // The steps sit on both sides of the points where the length grows: a distance of 128 still
    // takes one byte and 129 two, 32768 two and 40000 three.
    for (uint64_t ahead : {1, 2, 127, 128, 129, 255, 256, 32767, 32768, 40000, 1 << 22}) {
      const uint64_t pn = static_cast<uint64_t>(acked + 1) + ahead - 1;
      const size_t length = PacketNumberLength(pn, acked);
      // Keeps the low bytes that would travel in the packet. The 64-bit one allows for length 4,
      // where the shift is 32.
      const uint64_t truncated = pn & ((uint64_t{1} << (8 * length)) - 1);
      EXPECT_EQ(DecodePacketNumber(acked, truncated, length), pn) << acked << " + " << ahead;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::quic
