/*
 * Tests decryption against one fixed file and key, so no outside tool is needed. The failure cases
 * take the binary form of that file, change or cut it at a known place and armour it again, which
 * carries the damage past the frame check to the header or payload reader. Identity errors are
 * compared word for word and searched for key material. Separate tests cover the strictness of the
 * armour and the Bech32 coding beneath the keys.
 */
#include "component/age/age.h"

#include <gtest/gtest.h>

#include "common/convert/base64.h"
#include "component/age/armor.h"
#include "component/age/bech32.h"
#include "component/age/identity.h"

namespace tarsel::component::age {
namespace {

// Made once with age-keygen and `age -a -r <its public key>`: kPlain encrypted to kKey.
constexpr std::string_view kKey =
    "# created: 2026-12-17T01:05:29Z\n"
    "# public key: age139rampr5xyedleg2hwnuq8a4582eaplwv4awjsuqc6dm3xy7xqlq5v6r2u\n"
    "AGE-SECRET-KEY-1CRSY0RTKEWFUW42GJNMR2HCKFAZD8EU2693V3URV0XWWZKFP3Z8QYRL7XH\n";
// A well-formed identity that the sample file is not encrypted to.
constexpr std::string_view kOtherKey =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
constexpr std::string_view kPlain =
    "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, "
    "password: p}\n";
constexpr std::string_view kArmored =
    "-----BEGIN AGE ENCRYPTED FILE-----\n"
    "YWdlLWVuY3J5cHRpb24ub3JnL3YxCi0+IFgyNTUxOSBKV21WanZvU1N0RCtBWWRF\n"
    "aXBwdnJxRXlsZVc0THpIalhpdkZ1K1NpeHc4CjZzblhZMUhFamdENFhETnJTWWFy\n"
    "cHZOSnJMRENvaThEUVJ2SzRGRHhEaTAKLS0tIEZqTjRmenl4TnhxRWNaUDhLTnJM\n"
    "MnI0UDQ5NlRIZi9MelpteGtxNE4zakUKSpRBfZfv9F0mv8fObt/K618JCoTIDX1S\n"
    "p8qS47tYXUfZyumSOu8DpQOX/Vbzvv5S2kt99Y9z5QVhU3kg1nlJN8aHZ3soyoBQ\n"
    "kqtFKqC3Uv9EHj9r2wosb6mkhJktcBeapRa0YKAomQa7gPXpWiBr6Mce6l9V96/1\n"
    "g/d940NgwA==\n"
    "-----END AGE ENCRYPTED FILE-----\n";

// Wraps the base64 text at 64 characters, the line length Dearmor expects: 75 bytes become 100
// characters, written as lines of 64 and 36.
std::string Armor(std::string_view binary) {
  const std::string b64 = common::convert::EncodeBase64(common::convert::kStdEncoding, binary);
  std::string out = std::string(kArmorHeader) + "\n";
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  return out + std::string(kArmorFooter) + "\n";
}

std::string Binary() {
  return *Dearmor(kArmored);
}

TEST(DecryptBytes, DecryptsWithAMatchingIdentity) {
  Result<std::string> got = DecryptBytes(kArmored, {std::string(kKey)});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, kPlain);
  // Identities of all texts are tried, in order; CRLF line ends and trailing space too.
  std::string crlf;
  for (char c : std::string(kArmored))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The first text holds a valid key that doesn't fit, so decryption has to move on to the second,
  // whose comment and blank line are skipped.
  got = DecryptBytes(crlf + "  \n", {std::string(kOtherKey), "# only\n\n" + std::string(kKey)});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, kPlain);
}

TEST(DecryptBytes, PassesEverythingButArmourUnchanged) {
  const std::string binary = Binary();
  // The last entry is armoured data behind one space. The begin line must sit at the very first
  // byte, so this counts as plain content.
  for (const std::string& data : {std::string(kPlain), std::string("{\"proxies\": []}"), binary,
                                  std::string(), std::string(" ") + std::string(kArmored)}) {
    // Even an unparsable identity must not matter here, because identities are read only for
    // armoured data.
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{}, std::vector<std::string>{"not a key"}}) {
      Result<std::string> got = DecryptBytes(data, ids);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, data);
    }
  }
}

TEST(DecryptBytes, Refusals) {
  const std::string key_line(kKey.substr(kKey.find("AGE-SECRET")));
  std::string damaged_key = key_line;
  // Q and P both belong to the Bech32 alphabet, so the damaged key fails on its checksum and not
  // on an illegal character. The test makes sure that the character really changes.
  damaged_key[20] = damaged_key[20] == 'Q' ? 'P' : 'Q';
  struct Case {
    std::string name;
    std::vector<std::string> identities;
    std::string want;
  };
  for (const Case& tc : std::vector<Case>{
           {"none", {}, "no identities specified"},
           {"comments only", {"# nothing\n\n"}, "no identities found"},
           {"not a key",
            {std::string(kKey), "\n\nsecret words"},
            "error at line 3: unknown identity type"},
           {"bad checksum",
            {damaged_key},
            "error at line 1: malformed secret key: invalid checksum"},
           {"lower case key",
            {"age-secret-key-1" + key_line.substr(16)},
            "error at line 1: unknown identity type"},
           {"hybrid checksum",
            {"AGE-SECRET-KEY-PQ-1" + std::string(58, 'Q')},
            "error at line 1: malformed secret key: invalid checksum"},
           {"other key", {std::string(kOtherKey)}, "no identity matched any of the recipients"},
       }) {
    Result<std::string> got = DecryptBytes(kArmored, tc.identities);
    ASSERT_FALSE(got.ok()) << tc.name;
    EXPECT_EQ(got.error().text(), tc.want) << tc.name;
    // No key, nor any part of one, in an error.
    EXPECT_EQ(got.error().text().find(key_line.substr(16, 20)), std::string::npos) << tc.name;
    EXPECT_EQ(got.error().text().find(damaged_key.substr(16, 20)), std::string::npos);
  }
}

TEST(DecryptBytes, DamagedFilesFail) {
  const std::string binary = Binary();
  // This is the index of the newline before the MAC line, so mac_line + 1 is where that line
  // starts and mac_line + 6 is the second character of the MAC itself.
  const size_t mac_line = binary.find("\n--- ");
  // The payload starts right after the newline that ends the MAC line, and its first bytes are the
  // nonce.
  const size_t payload = binary.find('\n', mac_line + 1) + 1;
  const auto flipped = [&](size_t at) {
    std::string b = binary;
    b[at] ^= 1;
    return b;
  };
  struct Case {
    std::string name, file, want;
  };
  std::string extra_stanza = binary;
  // The extra stanza is well formed and of an unknown type, so the header still parses and the key
  // still unwraps; only the MAC, which covers all stanzas, reveals it.
  extra_stanza.insert(mac_line + 1, "-> unknown arg\n\n");
  // A flipped nonce byte changes the key derived for the payload, so it surfaces as a chunk
  // failure. In the version case, 21 is the length of "age-encryption.org/v1", so only the version
  // differs.
  for (const Case& tc : std::vector<Case>{
           {"header byte", flipped(binary.find("X25519") + 12), "<any>"},
           {"stanza added", extra_stanza, "bad header MAC"},
           {"MAC", flipped(mac_line + 6), "bad header MAC"},
           {"nonce", flipped(payload + 3), "failed to decrypt and authenticate payload chunk"},
           {"payload", flipped(binary.size() - 1),
            "failed to decrypt and authenticate payload chunk"},
           {"cut payload", binary.substr(0, binary.size() - 20),
            "failed to decrypt and authenticate payload chunk"},
           {"cut nonce", binary.substr(0, payload + 10), "failed to read nonce"},
           {"cut header", binary.substr(0, mac_line),
            "failed to read header: unexpected end of header"},
           {"version", "age-encryption.org/v2" + binary.substr(21),
            "failed to read header: unknown format or version"},
       }) {
    Result<std::string> got = DecryptBytes(Armor(tc.file), {std::string(kKey)});
    ASSERT_FALSE(got.ok()) << tc.name;
    // For the flipped header byte only the failure counts, not its wording.
    if (tc.want != "<any>") {
      EXPECT_EQ(got.error().text(), tc.want) << tc.name;
    }
  }
}

TEST(Dearmor, AcceptsOnlyTheCanonicalFrame) {
  const std::string good(kArmored);
  // Changes the first occurrence of from, which must be present: for a missing one find returns
  // npos and replace throws.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // In the stray bits case the last character before "==" carries two data bits and four unused
  // ones. A is 000000 and B is 000001, so both would decode to the same byte, and only a strict
  // decoder refuses B.
  for (const std::string& bad : {
           replaced("g/d940NgwA==", "g/d940NgwA="),   // padding
           replaced("g/d940NgwA==", "g/d940NgwB=="),  // stray bits
           replaced("WWRF\naXBw", "WWRFaXBw\n"),      // long then short line
           replaced("MnI0UDQ5", "MnI0UDQ5\n"),        // short line before the last
           replaced("-----END AGE ENCRYPTED FILE-----", "-----END AGE FILE-----"),
           replaced("\n-----END", "-----END"),
           good + "trailing",
       }) {
    EXPECT_FALSE(Dearmor(bad).ok()) << bad;
  }
  // The unedited text passes, so the refusals above come from the edits.
  EXPECT_TRUE(Dearmor(good).ok());
}

TEST(Bech32, KnownVectorsAndRefusals) {
  // Valid strings of BIP 173.
  for (std::string_view valid :
       {"A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w"}) {
    EXPECT_TRUE(DecodeBech32(valid).ok()) << valid;
  }
  // Among these are strings with nothing before the separator (10a06t8), with mixed case
  // (A12UeL5L), with no separator (pzry9x0s0muk) and with a changed last character (a12uel5m).
  for (std::string_view invalid :
       {"A1G7SGD8", "10a06t8", "1qzzfhee", "A12UeL5L", "abc1 x", "a12uel5m", "pzry9x0s0muk"}) {
    EXPECT_FALSE(DecodeBech32(invalid).ok()) << invalid;
  }
  // Six bytes are 48 bits, which don't divide into groups of five: the encoder needs ten groups
  // with two padding bits, and the decoder must drop those again. The prefix comes back in lower
  // case.
  const std::vector<uint8_t> data = {0, 1, 2, 250, 255, 7};
  Result<Bech32Data> back = DecodeBech32(EncodeBech32("Age", data));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->hrp, "age");
  EXPECT_EQ(back->data, data);
}

}  // namespace
}  // namespace tarsel::component::age
