/*
 * Tests the domain set from both ways it can be made: built from patterns, and read from its
 * binary form. Build supplies sets from pattern lists, and Encode writes such a set out as bytes
 * that the reading tests use whole, cut short or altered. The last test writes its bytes by hand,
 * because a builder would not produce vectors that disagree with each other.
 */
#include "component/trie/domain_set.h"

#include "component/trie/domain.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tarsel::component::trie {
namespace {

// A refused pattern is reported but does not stop the loop, so the set then holds the remaining
// ones. With no key at all the result is null, which callers check before use where that matters.
std::shared_ptr<DomainSet> Build(const std::vector<std::string>& patterns) {
  DomainSetBuilder builder;
  for (const auto& p : patterns)
    EXPECT_FALSE(builder.Insert(p)) << p;
  return builder.Build();
}

TEST(DomainSetTest, Membership) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> members;
    std::vector<std::string> others;
  };
  // Each row lists patterns, names they must match and names they must not. The row with
  // example.com twice checks that duplicate keys collapse, and its "" query that the root is not
  // taken for a key.
  const Case cases[] = {
      {{"+.a.example"}, {"a.example", "x.a.example", "x.y.a.example"}, {"ba.example", "example"}},
      {{".example.com"}, {"a.example.com", "b.a.example.com"}, {"example.com", "com"}},
      {{"*.example.com"}, {"a.example.com"}, {"example.com", "a.b.example.com"}},
      {{"y.x.example", "a.*.example"},
       {"a.x.example", "y.x.example", "a.b.example"},
       {"a.b.x.example", "x.example", "b.x.example"}},
      {{"example.com", "example.com"}, {"EXAMPLE.com", "example.com"}, {"www.example.com", ""}},
      {{"bücher.example"}, {"BÜCHER.example", "bücher.example"}, {"bucher.example"}},
      {{"*.*.example", "z.b.example"},
       {"a.b.example", "z.b.example"},
       {"b.example", "c.b.a.example"}},
      // A label of a byte that sorts before "*" and "+" must not hide them from a name
      // whose label ends in that byte.
      {{"*.x", "!.x"}, {"b!.x", "!.x", "a.x"}, {"x", "a.b!.y"}},
      {{"+.x", "!.x"}, {"a!.x", "!!.x", "b.a!.x", "x"}, {"a!.y"}},
  };
  for (const auto& c : cases) {
    auto set = Build(c.patterns);
    ASSERT_NE(set, nullptr);
    for (const auto& m : c.members)
      EXPECT_TRUE(set->Has(m)) << c.patterns[0] << " has " << m;
    for (const auto& o : c.others)
      EXPECT_FALSE(set->Has(o)) << c.patterns[0] << " lacks " << o;
  }
}

TEST(DomainSetTest, SameAnswersAsATrieOverManyPatterns) {
  // A larger set crosses several bitmap words and select samples.
  std::vector<std::string> patterns;
  // Each name has its own four edges for the reversed "host", so these alone give 1200 edges and,
  // at two bits an edge, more than 37 bitmap words.
  for (int i = 0; i < 300; ++i)
    patterns.push_back("host" + std::to_string(i) + ".zone.example");
  patterns.push_back("+.wild.example");
  auto set = Build(patterns);
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < 300; ++i)
    EXPECT_TRUE(set->Has("host" + std::to_string(i) + ".zone.example"));
  // Read backwards, the number is "003": the lookup follows "00", shared with host100 and host200,
  // and finds no edge for "3".
  EXPECT_FALSE(set->Has("host300.zone.example"));
  EXPECT_TRUE(set->Has("deep.down.wild.example"));
  // This name ends partway along the path to the host names, where no key ends.
  EXPECT_FALSE(set->Has("zone.example"));
}

TEST(DomainSetTest, EmptyBuilderGivesNoSetAndBadPatternsAreRefused) {
  DomainSetBuilder builder;
  EXPECT_EQ(builder.Build(), nullptr);
  // A refused pattern leaves no key behind, and its error wraps kInvalidDomain, so Is finds it
  // whatever the reason text says.
  EXPECT_TRUE(Is(builder.Insert("a..b"), kInvalidDomain));
  ASSERT_FALSE(builder.Insert("a.b"));
  builder.Reset();
  EXPECT_EQ(builder.Build(), nullptr);
}

std::string BigEndian(uint64_t v) {
  std::string out(8, '\0');
  // Fills from the last byte back, lowest byte first: 258 ends in the bytes 01 02, the order
  // ReadU64 expects.
  for (int i = 7; i >= 0; --i, v >>= 8)
    out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// The inverse of ReadDomainSetBin. The first two counts are in 64-bit words, the last in bytes.
// The lookup index is not written, since reading rebuilds it.
std::string Encode(const DomainSet& set) {
  std::string out(1, '\1');
  out += BigEndian(set.leaves().size());
  for (uint64_t w : set.leaves())
    out += BigEndian(w);
  out += BigEndian(set.label_bitmap().size());
  for (uint64_t w : set.label_bitmap())
    out += BigEndian(w);
  out += BigEndian(set.labels().size());
  out += set.labels();
  return out;
}

TEST(DomainSetTest, ReadsTheBinaryForm) {
  auto built = Build({"+.a.example", "y.x.example", "a.*.example"});
  std::istringstream in(Encode(*built));
  auto read = ReadDomainSetBin(in);
  ASSERT_TRUE(read.ok()) << read.error().text();
  for (const char* host : {"a.example", "x.a.example", "a.x.example", "y.x.example"}) {
    EXPECT_TRUE((*read)->Has(host)) << host;
  }
  // The "x" edge leads only to "y", and the retry through the star leads only to "a", so "b" fails
  // on both paths.
  EXPECT_FALSE((*read)->Has("b.x.example"));
}

TEST(DomainSetTest, BinaryFormErrors) {
  const std::string good = Encode(*Build({"example.com"}));
  std::string version2 = good;
  version2[0] = 2;
  std::string zero_leaves = good;
  // Bytes 1 to 8 hold the leaves count, right after the version byte.
  for (size_t i = 1; i < 9; ++i)
    zero_leaves[i] = 0;
  std::string negative = good;
  // Sets the top bit of the big-endian count, which makes it negative as a signed 64-bit number.
  negative[1] = '\x80';
  // More labels than the lookup index can address: refused before any is read.
  const size_t labels_at = good.size() - Build({"example.com"})->labels().size();
  // The eight bytes before the labels are their count, so only that field is replaced.
  const std::string too_many =
      good.substr(0, labels_at - 8) + BigEndian(DomainSet::kMaxLabels + 1) + good.substr(labels_at);
  struct Case {
    std::string bytes;
    Error want;
  };
  // A cut exactly between fields, or before the first word of a vector, gives kEOF; a cut inside a
  // number or after some labels gives kUnexpectedEOF.
  const Case cases[] = {
      {"", kEOF},
      {version2, Error::New("version is invalid")},
      {zero_leaves, Error::New("length is invalid")},
      {negative, Error::New("length is invalid")},
      {too_many, Error::New("length is invalid")},
      {good.substr(0, good.size() - 3), kUnexpectedEOF},  // inside the labels
      {good.substr(0, 9), kEOF},                          // before the leaves
      {good.substr(0, 5), kUnexpectedEOF},                // inside the leaves count
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    auto read = ReadDomainSetBin(in);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), c.want.text());
  }
}

TEST(DomainSetTest, MismatchedVectorsNeverReadOutside) {
  // Counts that do not fit the bitmap: lookups answer, without reading past the vectors.
  std::string bytes(1, '\1');
  bytes += BigEndian(1) + BigEndian(0);  // no leaves
  bytes += BigEndian(1) + BigEndian(0);  // a bitmap of only 0 bits
  bytes += BigEndian(2) + "ab";          // fewer labels than 0 bits
  std::istringstream in(bytes);
  auto read = ReadDomainSetBin(in);
  ASSERT_TRUE(read.ok());
  // With no 1 bit in the bitmap, the root's edges are clipped to the two labels and the nodes
  // below have none. No leaf bit is set, so even "a", which follows an edge, ends on no key.
  for (const char* host : {"a", "ba", "*.b", "x.y.z", "bbbbbbbbbbbbbbbbbbbbbb"}) {
    EXPECT_FALSE((*read)->Has(host));
  }
  std::string stars(1, '\1');
  stars += BigEndian(1) + BigEndian(~uint64_t{0});
  stars += BigEndian(1) + BigEndian(0x2);  // edge, end of root, then nodes without edges
  stars += BigEndian(1) + "*";
  std::istringstream in2(stars);
  auto read2 = ReadDomainSetBin(in2);
  ASSERT_TRUE(read2.ok());
  // The star swallows "a" and its node is marked as a key. For "a.b" it swallows "b", the last
  // label, and then finds no "." edge to go on.
  EXPECT_TRUE((*read2)->Has("a"));
  EXPECT_FALSE((*read2)->Has("a.b"));
}

}  // namespace
}  // namespace tarsel::component::trie
