// Deoxys-II-256-128 against the submission's published vectors, on both the AES instruction and
// the portable round, and its refusal of any altered message.
#include <gtest/gtest.h>

#include "common/crypto/aead_test_support.h"
#include "common/crypto/deoxys.h"
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// The constructor splits the key in half: bytes 10..1f start tk3 and bytes 20..2f start tk2, so
// swapped halves would fail the vectors.
constexpr const char* kVectorKey =
    "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
// Fifteen bytes, which leaves byte 0 of the tag's tweak free for the prefix.
constexpr const char* kVectorNonce = "202122232425262728292a2b2c2d2e";

// Vector 8: 513 bytes of associated data, 512 of text.
constexpr const char* kDeoxysLongAd =
    "3290bb8441279dc6083a43e9048c3dc08966ab30d7a6b35759e7a13339f124918f3b5ab1affa65e6c0e3680e"
    "b33a6ec82424ab1ce5a40b8654e13d845c29b13896a1466a75fc875acba4527ded37ed00c600a357c9a6e586"
    "c74cf3d85cd3258c813218f319d12b82480e5124ff19ec00bda1fbb8bd25eeb3de9fcbf3296deba250caf7e9"
    "f4ef0be1918e24221dd0be888c59c166ad761d7b58462a1b1d44b04265b45827172c133dd5b6c870b9af7b21"
    "368d12a88f4efa1751047543d584382d9ec22e7550d50ecddba27d1f65453f1f3398de54ee8c1f4ac8e16f55"
    "23d89641e99a632380af0f0b1e6b0e192ec29bf1d8714978ff9fbfb93604142393e9a82c3aaebbbe15e3b4e5"
    "cfd18bdfe309315c9f9f830deebe2edcdc24f8eca90fda49f6646e789c5041fb5be933fa843278e95f3a54f8"
    "eb41f14777ea949d5ea442b01249e64816151a325769e264ed4acd5c3f21700ca755d5bc0c2c5f9453419510"
    "bc74f2d71621dcecb9efc9c24791b4bb560fb70a8231521d6560af89d8d50144d9c080863f043781153bcd59"
    "030e60bd17a6d7aa083211b67b581fa4f74cce4d030d1e8f9429fd725c110040d41eb6989ffb1595c72cbe3c"
    "9b78a8ab80d71a6a5283da77b89cae295bb13c14fbe466b617f4da8ad60b085e2ea153f6713ae0046aa31e0b"
    "a44e43ef36a111bf05c073a4e3624cd35f63a546f9142b35aa81b8826d";
constexpr const char* kDeoxysLongPlain =
    "83dab23b1379e090755c99079cfe918cb737e989f2d720ccaff493a744927644fec3653211fa75306a83486e"
    "5c34ecfe63870c97251a73e4b9033ae374809711b211ed5d293a592e466a81170f1d85750b5ca025ccd45799"
    "47edbae9ec132bfb1a7233ad79fae30006a6699f143893861b975226ed9d3cfb8a240be232fbf4e83755d59d"
    "20bc2faa2ea5e5b0428427485cca5e76a89fe32bdd59ab4177ad7cb1899c101e3c4f7535129591390ebdf301"
    "40846078b13867bbb2efd6cf434afe356eb18d716b21fd664c26c908496534bf2cde6d6b897799016594fb6d"
    "9f830ae5f44ccec26d42ff0d1a21b80cdbe8c8c170a5f766fad884abcc781b5b8ebc0f559bfeaa4557b04d97"
    "7d51411a7f47bf437d0280cf9f92bc4f9cd6226337a492320851955adae2cafea22a89c3132dd252e4728328"
    "eda05555dff3241404341b8aa502d45c456113af42a8e91a85e4b4e9555028982ec3d144722af0eb04a6d3b8"
    "127c3040629de53f5fd187048198e8f8e8cc857afcbae45c693fec12fc2149d5e7587d0121b1717d0147f697"
    "9f75e8f085293f705c3399a6cc8df7057bf481e6c374edf0a0af7479f858045357b7fe21021c3fabdaf01265"
    "2bf2e5db257bd9490ce637a81477bd3f9814a2198fdb9afa9344321f2393798670e588c47a1924d592cda3eb"
    "5a96754dfd92d87ee1ffa9d4ee586c85d7518c5d2db57d0451c33de0";
constexpr const char* kDeoxysLongCipher =
    "88294fcef65a1bdfd7baaa472816c64ef5bef2622b88c1ec5a739396157ef4935f3aa76449e391c32da28ee2"
    "857f399ac3dd95aed30cfb26cc0063cd4cd8f7431108176fbf370123856662b000a8348e5925fbb97c9ec0c7"
    "37758330a7983f06b51590c1d2f5e5faaf0eb58e34e19e5fc85cec03d3926dd46a79ba7026e83dec24e07484"
    "c9103dd0cdb0edb505500caca5e1d5dbc71348cf00648821488ebaab7f9d84bbbf91b3c521dbef30110e7bd9"
    "4f8dad5ab8e0cc5411ca9682d210d5d80c0c4bdbba8181789a4273d6deb80899fdcd976ca6f3a9770b54305f"
    "586a04256cfbeb4c11254e88559f294db3b9a94b80ab9f9a02cb4c0748de0af7818685521691dba5738be546"
    "dba13a56016fb8635af9dff50f25d1b17ad21707db2640a76a741e65e559b2afaaec0f37e18436bf02008f84"
    "dbd7b2698687a22376b65dc7524fca8a28709eee3f3caee3b28ed1173d1e08ee849e2ca63d2c90d555755c8f"
    "bafd5d2f4b37f06a1dbd6852ee2ffcfe79d510152e98fc4f3094f740a4aede9ee378b606d34576776bf5f126"
    "9f5385a84b3928433bfca177550ccfcd22cd0331bbc595e38c2758b2662476fa66354c4e84c7b360405aa3f5"
    "b2a48621bdca1a90c69b21789c91b5b8c568e3c741d99e22f6d7e26f2abed045f1d578b782ab4a5cf2af636d"
    "842b3012e180e4b045d8d15b057b69c92398a517053daf9be7c2935e";

// All strings are hex. The tag is kept apart from the ciphertext here, while Seal writes the two
// as one run of bytes, so the test joins them before comparing.
struct DeoxysVector {
  int number;
  const char* aad;
  const char* plain;
  const char* cipher;
  const char* tag;
};

// The lengths pick out the paths through Absorb. Vector 1 absorbs nothing; 2 and 4 have two full
// blocks (32 bytes) of associated data or text; 3 and 5 have 33 bytes, so one byte goes through
// the padded final block; 6 and 7 combine both inputs, without and with a partial block. Vector 8
// has 32 full blocks plus one byte of associated data and exactly 32 blocks of text.
const DeoxysVector kDeoxysVectors[] = {
    {1, "", "", "", "2b97bd77712f0cde975309959dfe1d7c"},
    {2, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "",
     "54708ae5565a71f147bdb94d7ba3aed7"},
    {3, "f495c9c03d29989695d98ff5d430650125805c1e0576d06f26cbda42b1f82238b8", "", "",
     "3277689dc4208cc1ff59d15434a1baf1"},
    {4, "", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "9da20db1c2781f6669257d87e2a4d9be1970f7581bef2c995e1149331e5e8cc1",
     "92ce3aec3a4b72ff9eab71c2a93492fa"},
    {5, "", "15cd77732f9d0c4c6e581ef400876ad9188c5b8850ebd38224da95d7cdc99f7acc",
     "e5ffd2abc5b459a73667756eda6443ede86c0883fc51dd75d22bb14992c684618c",
     "5fa78d57308f19d0252072ee39df5ecc"},
    {6, "000102030405060708090a0b0c0d0e0f",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "109f8a168b36dfade02628a9e129d5257f03cc7912aefa79729b67b186a2b08f",
     "6549f9bf10acba0a451dbb2484a60d90"},
    {7, "000102030405060708090a0b0c0d0e0f10",
     "422857fb165af0a35c03199fb895604dca9cea6d788954962c419e0d5c225c0327",
     "7d772203fa38be296d8d20d805163130c69aba8cb16ed845c2296c61a8f34b394e",
     "0b3f10e3933c78190b24b33008bf80e9"},
    {8, kDeoxysLongAd, kDeoxysLongPlain, kDeoxysLongCipher, "a616f0c218e18b526cf2a3f8c115e262"},
};

// The hardware entry falls back to the portable round on a CPU without AES instructions.
const bool kDeoxysRounds[] = {false, true};

// One cipher object serves all the vectors of a round choice, which also shows that Seal and Open
// leave nothing behind that changes a later call. Each vector is sealed into a separate buffer,
// sealed in place, opened, and then opened again with single bits changed.
TEST(DeoxysII, SealsAndOpensThePublishedVectors) {
  const auto key = FromHex(kVectorKey), nonce = FromHex(kVectorNonce);
  for (bool hardware : kDeoxysRounds) {
    auto made = NewDeoxysII(key, hardware);
    ASSERT_TRUE(made);
    Aead& aead = **made;
    EXPECT_EQ(aead.NonceSize(), 15u);
    EXPECT_EQ(aead.Overhead(), 16u);
    for (const DeoxysVector& v : kDeoxysVectors) {
      SCOPED_TRACE("vector " + std::to_string(v.number) + (hardware ? " hardware" : " portable"));
      const auto aad = FromHex(v.aad), plain = FromHex(v.plain);
      // Seal puts the tag directly after the ciphertext, so the expected bytes are the two strings
      // joined.
      const std::string want = std::string(v.cipher) + v.tag;
      std::vector<uint8_t> sealed(plain.size() + 16);
      aead.Seal(sealed.data(), nonce, plain, aad);
      EXPECT_EQ(ToHex(sealed), want);

      // In place, as the stream and packet layers seal.
      std::vector<uint8_t> in_place = plain;
      in_place.resize(plain.size() + 16);
      // Input and output share a buffer. This works because Seal computes the tag over the whole
      // plaintext before Crypt overwrites it, and Crypt then reads and writes the same offset byte
      // by byte. The buffer is enlarged first to give the tag its 16 bytes.
      aead.Seal(in_place.data(), nonce, {in_place.data(), plain.size()}, aad);
      EXPECT_EQ(ToHex(in_place), want);

      std::vector<uint8_t> opened(plain.size());
      // False means no error. For an empty text opened.data() may be null, which Open allows for
      // by copying only when there is something to copy.
      ASSERT_FALSE(aead.Open(opened.data(), nonce, sealed, aad));
      EXPECT_EQ(opened, plain);

      // Any flipped bit of text, tag, associated data or nonce is refused, the output untouched.
      struct Flip {
        const char* what;
        std::vector<uint8_t>* bytes;
        size_t at;
      };
      // The flips work on copies, since sealed, nonce and aad are needed unchanged afterwards.
      // Each Flip points at one of these vectors, so they must outlive the list.
      auto c = sealed;
      auto a = aad;
      auto n = nonce;
      // The tag starts at offset plain.size(): for vector 4, with 32 bytes of text, it takes bytes
      // 32 to 47 of c.
      std::vector<Flip> flips = {{"first tag byte", &c, plain.size()},
                                 {"last tag byte", &c, c.size() - 1},
                                 {"nonce", &n, 0},
                                 {"last nonce byte", &n, n.size() - 1}};
      // With an empty text, offset 0 would be a tag byte and plain.size() - 1 would wrap around.
      if (!plain.empty()) {
        flips.push_back({"first text byte", &c, 0});
        flips.push_back({"last text byte", &c, plain.size() - 1});
      }
      // The same holds for empty associated data, which has no byte to change.
      if (!aad.empty()) {
        flips.push_back({"first associated byte", &a, 0});
        flips.push_back({"last associated byte", &a, a.size() - 1});
      }
      for (const Flip& flip : flips) {
        SCOPED_TRACE(flip.what);
        // The lowest and the highest bit of the byte. The 0x80 case on the first tag byte is
        // special: Crypt sets that bit in its tweak anyway, so the keystream and the decrypted
        // text stay correct, and only comparing the full tag refuses the message. The second XOR
        // below restores the byte for the next round.
        for (const uint8_t bit : {0x01, 0x80}) {
          (*flip.bytes)[flip.at] ^= bit;
          // A fill of 0xEE rather than zeros makes a wiped output show up as a change too.
          std::vector<uint8_t> out(plain.size(), 0xEE);
          EXPECT_EQ(aead.Open(out.data(), n, c, a), kAuthFailed);
          EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0xEE));
          (*flip.bytes)[flip.at] ^= bit;
        }
      }
      // Opened without its associated data, it is refused.
      if (!aad.empty()) {
        // The extra byte keeps the buffer non-empty for vectors 2 and 3, which have associated
        // data but no text.
        std::vector<uint8_t> out(plain.size() + 1);
        EXPECT_TRUE(aead.Open(out.data(), nonce, sealed, {}));
      }
    }
  }
}

TEST(DeoxysII, RefusesTamperingAndWrongKeys) {
  for (bool hardware : kDeoxysRounds) {
    SCOPED_TRACE(hardware ? "hardware" : "portable");
    // A fresh object for each round choice, so both implementations face the same tampering
    // checks.
    auto aead = NewDeoxysII(FromHex(kVectorKey), hardware);
    ASSERT_TRUE(aead);
    testing::ExpectTamperingRefused(**aead);
  }
  // The key length is checked through NewDeoxysII256, the entry that takes no round choice.
  for (size_t size : {0u, 16u, 31u, 33u}) {
    auto wrong = NewDeoxysII256(std::vector<uint8_t>(size, 1));
    ASSERT_FALSE(wrong) << size;
    EXPECT_EQ(wrong.error().text(), "key size error: need 32 bytes");
  }
}

// Both rounds agree on lengths around the block size, where padding and the counter change.
TEST(DeoxysII, PortableAndHardwareRoundsAgree) {
  testing::Xorshift rng;
  const auto key = rng.Bytes(32);
  // Both objects hold the same key, so any difference in output comes from the round
  // implementation. Where the CPU has no AES instruction, both run the portable round and agree
  // trivially.
  auto portable = NewDeoxysII(key, false), hardware = NewDeoxysII(key, true);
  ASSERT_TRUE(portable && hardware);
  // Associated data gets half the length, giving 0, 7, 8, 8, 15, 16, 16 and 500 bytes: none, a
  // partial block, exactly one block and many. A text of 1000 bytes is 62 full blocks and 8 bytes
  // over.
  for (size_t len : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
    SCOPED_TRACE(len);
    const auto nonce = rng.Bytes(15), aad = rng.Bytes(len / 2), plain = rng.Bytes(len);
    std::vector<uint8_t> a(len + 16), b(len + 16);
    (*portable)->Seal(a.data(), nonce, plain, aad);
    (*hardware)->Seal(b.data(), nonce, plain, aad);
    // Comparing the whole output covers ciphertext and tag together; hex keeps a failure readable.
    EXPECT_EQ(ToHex(a), ToHex(b));
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
