/*
 * Tests the Ed25519 check on raw bytes first and then the signed document built on it. The first
 * table mixes standard vectors with altered and non-canonical encodings. The document tests sign
 * samples with a ConfigSigner and change one thing at a time, so that each refusal can be traced
 * to one check. Further tests show that only the signed payload counts and that without a key
 * nothing is accepted.
 */
#include "app/panel/signed_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/panel/config_signer_test_support.h"
#include "app/panel/ed25519_verify.h"

namespace nerovik::panel {
namespace {

using Json = nlohmann::ordered_json;

QByteArray hex(const char* text) {
  // fromHex skips characters that are not hex digits, so a mistyped constant yields other bytes
  // and no error.
  return QByteArray::fromHex(text);
}

struct VerifyCase {
  const char* name;
  QByteArray message;
  QByteArray key;
  QByteArray signature;
  bool valid;
};

// The RFC 8032 section 7.1 vectors, then encodings a lenient verifier would accept or at least
// reach the arithmetic with.
std::vector<VerifyCase> verifyCases() {
  const QByteArray key1 = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const QByteArray sig1 =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const QByteArray key2 = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const QByteArray sig2 =
      hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
          "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const QByteArray key3 = hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
  const QByteArray sig3 =
      hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
          "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");

  // S + L: the same point equation holds, so only the range check refuses it.
  QByteArray sig3PlusOrder = sig3;
  // Lowest byte first, the same order as S in the second half of the signature, so the loop below
  // can add from index 0 upwards.
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up from turning negative. First step: 0x18 +
    // 0xed = 0x105, so 0x05 is stored and 1 carried. Second step: 0xff + 0xd3 + 1 = 0x1d3, so 0xd3
    // is stored and 1 carried. The last byte becomes 0x0a + 0x10 = 0x1a, so the sum still fits in
    // 32 bytes.
    const unsigned sum = static_cast<unsigned char>(sig3PlusOrder[32 + i]) + order[i] + carry;
    sig3PlusOrder[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }

  // The identity as key with R = identity and S = 0 satisfies [S]B = R + [k]A for every
  // message; written with the sign bit on x = 0 or with y = p + 1 it is not canonical.
  const QByteArray identity =
      hex("0100000000000000000000000000000000000000000000000000000000000000");
  const QByteArray identitySigned =
      hex("0100000000000000000000000000000000000000000000000000000000000080");
  const QByteArray identityAboveP =
      hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // y = p - 1 is in range, but its x is 0, and a zero x has no odd form that the sign bit could
  // stand for.
  const QByteArray minusOneSigned =
      hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  // Zero is a permitted S, so the cases that use it are not refused by the range check; the point
  // encoding has to be the cause.
  const QByteArray zeroS(32, '\0');

  QByteArray flipped = sig2;
  // Changes the last byte of S from 0x00 to 0x01. S stays below L, so the range check passes and
  // the signature equation has to fail.
  flipped[63] = static_cast<char>(flipped[63] ^ 0x01);

  // The encoding rows place the same bad form once in the key and once in R, since both points are
  // decoded. The last two rows are one byte short of the 32 and 64 bytes required and must give
  // false like any other bad input.
  return {
      {"rfc8032 test 1 (empty message)", {}, key1, sig1, true},
      {"rfc8032 test 2", hex("72"), key2, sig2, true},
      {"rfc8032 test 3", hex("af82"), key3, sig3, true},
      {"changed message", hex("73"), key2, sig2, false},
      {"changed signature", hex("72"), key2, flipped, false},
      {"other key", hex("72"), key3, sig2, false},
      {"S not below L", hex("af82"), key3, sig3PlusOrder, false},
      {"key x=0 with sign bit", hex("72"), identitySigned, identity + zeroS, false},
      {"key y above p", hex("72"), identityAboveP, identity + zeroS, false},
      {"key y=p-1 with sign bit", hex("72"), minusOneSigned, identity + zeroS, false},
      {"R x=0 with sign bit", hex("72"), identity, identitySigned + zeroS, false},
      {"R y above p", hex("72"), identity, identityAboveP + zeroS, false},
      {"short key", hex("72"), key2.left(31), sig2, false},
      {"short signature", hex("72"), key2, sig2.left(63), false},
  };
}

TEST(Ed25519Verify, StandardVectorsPassAndNonCanonicalEncodingsFail) {
  for (const VerifyCase& c : verifyCases()) {
    EXPECT_EQ(ed25519Verify(c.message, c.key, c.signature), c.valid) << c.name;
  }
}

// One document per rejection reason, and the accepted forms.
TEST(VerifySignedConfig, EachRejectionHasItsReason) {
  const testing::ConfigSigner signer;
  const QString key = signer.publicKey();
  // 32 bytes make 44 base64 characters including the padding. The test stops here if the key is
  // unusable, since the rows below would then fail for the wrong reason.
  ASSERT_EQ(key.size(), 44);

  const Json config = {{"api_base", "https://panel.test"}};
  const Json good = signer.signConfig(config);

  // The payload is replaced but "sig" stays, so both fields decode well and only the signature
  // check can refuse the document.
  Json changedPayload = good;
  changedPayload["sig_payload"] =
      QByteArray(R"({"api_base":"https://evil.test"})").toBase64().toStdString();
  Json notBase64 = good;
  notBase64["sig"] = "not base64!";
  Json sigNotText = good;
  // A number is still valid JSON but not a text, so this counts as unsigned, whereas the text
  // above that does not decode counts as malformed.
  sigNotText["sig"] = 5;

  struct Case {
    const char* name;
    Json document;
    QString key;
    const char* reason;
  };
  // Each row passes the checks that come before the one it names. The payload rows are therefore
  // signed over their faulty bytes with signText: with a plain edit they would stop at "bad
  // signature" and never reach the parser.
  const std::vector<Case> cases = {
      {"key not base64", good, QStringLiteral("@@@"), "invalid NV_CONFIG_PUBKEY"},
      {"key of 31 bytes", good, QString::fromLatin1(QByteArray(31, 'k').toBase64()),
       "invalid NV_CONFIG_PUBKEY"},
      {"plain document", config, key, "unsigned"},
      {"sig not a text", sigNotText, key, "unsigned"},
      {"sig not base64", notBase64, key, "malformed signature fields"},
      {"payload changed", changedPayload, key, "bad signature"},
      {"payload not UTF-8", signer.signText(QByteArray("{\"a\":\"\xff\"}")), key,
       "payload is not JSON"},
      {"payload not JSON", signer.signText("{api_base"), key, "payload is not JSON"},
      {"payload an array", signer.signText("[1,2]"), key, "payload is not an object"},
  };
  for (const Case& c : cases) {
    const SignedConfigResult result = verifySignedConfig(c.document, c.key);
    EXPECT_FALSE(result.payload) << c.name;
    EXPECT_EQ(result.reason, QString::fromLatin1(c.reason)) << c.name;
  }
}

TEST(VerifySignedConfig, SignatureCoversThePayloadBytesOnly) {
  const testing::ConfigSigner signer;
  // The inner "sig" is part of the signed configuration itself; it must be gone from the result,
  // although the signature covers it.
  Json document = signer.signConfig({{"api_base", "https://panel.test"}, {"sig", "inner"}});
  // Members beside the signed ones are ignored, even one that looks like configuration.
  document["api_base"] = "https://outside.test";
  // Base64 with line breaks, as some publishing tools write it.
  std::string wrapped = document["sig_payload"].get<std::string>();
  // The decoder ignores white space, so the payload bytes and with them the signature stay the
  // same.
  wrapped.insert(8, "\n ");
  document["sig_payload"] = wrapped;

  const SignedConfigResult result = verifySignedConfig(document, signer.publicKey());
  // Stops the test when there is no payload, because the next line dereferences it.
  ASSERT_TRUE(result.payload) << result.reason.toStdString();
  // Full equality shows both effects at once: the outer "api_base" did not replace the signed one,
  // and no signature member is left.
  EXPECT_EQ(*result.payload, Json({{"api_base", "https://panel.test"}}));
}

TEST(VerifySignedConfig, WithoutKeyNothingIsUsed) {
  const testing::ConfigSigner signer;
  // Tries an unsigned and a properly signed document. The key is checked before the fields, so
  // both get the key reason, and the first is not reported as "unsigned".
  for (const Json& document : {Json({{"api_base", "https://panel.test"}}),
                               signer.signConfig({{"api_base", "https://panel.test"}})}) {
    const SignedConfigResult result = verifySignedConfig(document, QString());
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.reason, "invalid NV_CONFIG_PUBKEY");
  }
  // The default build has no key.
  EXPECT_FALSE(verifySignedConfig(signer.signConfig({{"api_base", "x"}})).payload);
}

}  // namespace
}  // namespace nerovik::panel
