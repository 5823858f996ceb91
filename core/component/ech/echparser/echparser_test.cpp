/*
 * Tests the parser on lists assembled byte by byte. Contents makes the fields of one entry, Entry
 * puts a version and length before them, and List puts the total length before the joined entries.
 * The malformed cases cut or patch these bytes at fixed offsets and compare the exact error text.
 * Changing the layout in Contents therefore means recomputing the offsets in the later tests.
 */
#include "component/ech/echparser/echparser.h"

#include <gtest/gtest.h>

namespace tarsel::component::ech::echparser {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of `v`, high byte first.
void U16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// The contents of an 0xfe0d entry: id 7, X25519 KEM, a 32-byte key, two suites, the public
// name "public.example" and one extension.
Bytes Contents() {
  // Offsets the cuts below depend on: id 0, KEM id 1, key length 3, key 5, suites length 37,
  // suites 39, maximum name length 47, name length 48, name 49, extensions length 63, extension
  // type 65, its data length 67 and data 69, for 71 bytes in all.
  Bytes c = {7};
  U16(c, 0x0020);
  U16(c, 32);
  c.insert(c.end(), 32, 0xAB);
  // Two suites of 4 bytes each.
  U16(c, 8);
  for (uint16_t v : {0x0001, 0x0001, 0x0001, 0x0003})
    U16(c, v);
  c.push_back(0);
  const std::string name = "public.example";
  c.push_back(static_cast<uint8_t>(name.size()));
  c.insert(c.end(), name.begin(), name.end());
  // One extension: 2 bytes of type, 2 of length and 2 of data.
  U16(c, 6);
  U16(c, 0xfafa);
  U16(c, 2);
  c.push_back(1);
  c.push_back(2);
  return c;
}

// The length is taken from `contents`, so it matches by construction; a test that wants a wrong
// one patches the result.
Bytes Entry(uint16_t version, const Bytes& contents) {
  Bytes e;
  U16(e, version);
  U16(e, contents.size());
  e.insert(e.end(), contents.begin(), contents.end());
  return e;
}

Bytes List(const std::vector<Bytes>& entries) {
  Bytes body;
  for (const auto& e : entries)
    body.insert(body.end(), e.begin(), e.end());
  Bytes list;
  U16(list, body.size());
  list.insert(list.end(), body.begin(), body.end());
  return list;
}

TEST(ECHParserTest, ReadsEveryFieldAndSkipsOtherVersions) {
  const Bytes entry = Entry(kECHVersion, Contents());
  // The other version comes first, so the parser must step over its 4 + 3 bytes to reach the entry
  // that counts.
  auto configs = ParseECHConfigList(List({Entry(0xfe0c, {1, 2, 3}), entry}));
  ASSERT_TRUE(configs) << configs.error().text();
  ASSERT_EQ(configs->size(), 1u);
  const ECHConfig& c = configs->front();
  // Raw includes the header: 4 + 71 = 75 bytes.
  EXPECT_EQ(c.Raw(), entry);
  EXPECT_EQ(c.Version, kECHVersion);
  EXPECT_EQ(c.ConfigID, 7);
  EXPECT_EQ(c.KemID, 0x0020);
  EXPECT_EQ(c.PublicKey, Bytes(32, 0xAB));
  ASSERT_EQ(c.SymmetricCipherSuite.size(), 2u);
  EXPECT_EQ(c.SymmetricCipherSuite[1].AEADID, 3);
  EXPECT_EQ(std::string(c.PublicName.begin(), c.PublicName.end()), "public.example");
  ASSERT_EQ(c.Extensions.size(), 1u);
  EXPECT_EQ(c.Extensions[0].Type, 0xfafa);
  EXPECT_EQ(c.Extensions[0].Data, (Bytes{1, 2}));

  // A list of declared length 0 is valid and gives no entries, unlike an input of no bytes at all.
  auto empty = ParseECHConfigList(Bytes{0, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ECHParserTest, MalformedInputNamesItsField) {
  const Bytes contents = Contents();
  auto cut = [&](size_t n) { return Bytes(contents.begin(), contents.begin() + n); };
  Bytes short_length = List({Entry(kECHVersion, contents)});
  // Byte 1 is the low byte of the outer length, which now says 74 while 75 bytes follow.
  short_length[1] -= 1;
  // Contents cut inside the cipher suites after a KDF id: block length 2, one KDF id.
  Bytes kdf_only = cut(1 + 2 + 2 + 32);
  U16(kdf_only, 2);
  U16(kdf_only, 1);
  Bytes long_entry = Entry(kECHVersion, contents);
  // Byte 3 is the low byte of the entry's length: 72 declared, 71 present. List counts the real
  // bytes, so the outer check still passes and the entry's own check fails.
  long_entry[3] += 1;
  struct Case {
    const char* name;
    Bytes list;
    const char* error;
  };
  // Each cut ends before or inside the field its error names: cut(20) keeps 15 of the 32 key
  // bytes, cut(50) one byte of the name. Entry and List write the shortened sizes, so both length
  // checks pass and the field read is what fails.
  const Case cases[] = {
      {"empty input", {}, "tls: malformed ECHConfigList"},
      {"length one less", short_length, "tls: malformed ECHConfigList"},
      {"three bytes left", List({{0xfe, 0x0d, 0}}), "tls: malformed ECHConfig"},
      {"declared length past the end", List({long_entry}),
       "tls: malformed ECHConfig, invalid length field"},
      {"no config id", List({Entry(kECHVersion, {})}),
       "tls: malformed ECHConfig, invalid config_id field"},
      {"short kem id", List({Entry(kECHVersion, cut(2))}),
       "tls: malformed ECHConfig, invalid kem_id field"},
      {"cut public key", List({Entry(kECHVersion, cut(20))}),
       "tls: malformed ECHConfig, invalid public_key field"},
      {"no cipher suites", List({Entry(kECHVersion, cut(37))}),
       "tls: malformed ECHConfig, invalid cipher_suites field"},
      {"KDF id without AEAD id", List({Entry(kECHVersion, kdf_only)}),
       "tls: malformed ECHConfig, invalid cipher_suites aead_id field"},
      {"no maximum name length", List({Entry(kECHVersion, cut(47))}),
       "tls: malformed ECHConfig, invalid maximum_name_length field"},
      {"cut public name", List({Entry(kECHVersion, cut(50))}),
       "tls: malformed ECHConfig, invalid public_name field"},
      {"no extensions", List({Entry(kECHVersion, cut(63))}),
       "tls: malformed ECHConfig, invalid extensions field"},
  };
  for (const auto& c : cases) {
    auto r = ParseECHConfigList(c.list);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(ECHParserTest, ExtensionFramingInsideTheBlock) {
  Bytes contents = Contents();
  // The extension block holds a type with a data length past the block's end.
  contents[contents.size() - 3] = 9;
  auto r = ParseECHConfigList(List({Entry(kECHVersion, contents)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tls: malformed ECHConfig, invalid extensions data field");
  Bytes lone_type = Contents();
  // Drops the extensions length and its 6-byte block, leaving 63 bytes. The new block is a single
  // byte, half of a type.
  lone_type.resize(lone_type.size() - 8);
  U16(lone_type, 1);
  lone_type.push_back(0xfa);
  r = ParseECHConfigList(List({Entry(kECHVersion, lone_type)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tls: malformed ECHConfig, invalid extensions type field");
}

}  // namespace
}  // namespace tarsel::component::ech::echparser
