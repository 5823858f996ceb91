/*
 * Feeds small contents to RulesParse as text, YAML and TRS and checks how many entries were kept
 * and which hosts or addresses match. Fresh supplies an empty strategy for a load, HasHost and
 * HasIp query what came back, and DomainBody and IpBody build binary bodies that TrsRaw wraps in a
 * header and Zstd compresses, so no files are needed. The tests share no state. They also fix
 * which content is refused as a whole, since a refusal is what lets a provider keep its previous
 * set.
 */
#include "rules/provider/rules_parse.h"

#include <istream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/parser.h"
#include "rules/provider/domain_strategy.h"
#include "rules/provider/ipcidr_strategy.h"
#include "rules/provider/trs_test_writer.h"
#include "rules/provider/zstd_istream.h"

namespace tarsel::rules::provider {
namespace {

using constant::provider::RuleBehavior;
using constant::provider::RuleFormat;

// For text and YAML RulesParse hands back the very object it was given, so one strategy used for
// two loads would change the earlier result under the test.
StrategyPtr Fresh(RuleBehavior b) {
  return NewStrategy(b, ParseRule);
}

constant::Metadata HostMeta(const std::string& host) {
  constant::Metadata m{};
  m.Host = host;
  return m;
}

bool HasHost(const StrategyPtr& s, const std::string& host) {
  auto m = HostMeta(host);
  return s->Match(m, {});
}

bool HasIp(const StrategyPtr& s, const std::string& ip) {
  constant::Metadata m{};
  m.DstIP = boost::asio::ip::make_address(ip);
  return s->Match(m, {});
}

TEST(RulesParseTest, DomainContentInTextAndYaml) {
  struct Case {
    const char* name;
    RuleFormat format;
    std::string content;
    int count;
    std::vector<std::string> members;
    std::vector<std::string> others;
  };
  // A line counts as header if it decodes to a non-empty list once an empty item is appended:
  // "payload:" does, "name: x" does not. Later items that need the decoder are decoded behind the
  // header alone, so the unclosed bracket in [a.example spoils its own line and nothing after it.
  // Unquoted, *.x.example is a YAML alias without an anchor and fails to decode; in quotes it is a
  // text. The entry with a slash is dropped whole, not cut down to a.example.
  const Case cases[] = {
      {"text with comments and blanks",
       RuleFormat::TextRule,
       "# comment\n// comment\n\n   +.a.example  \n",
       1,
       {"a.example", "c.a.example"},
       {"b.example"}},
      {"text without final newline",
       RuleFormat::TextRule,
       "x.example\ny.example",
       2,
       {"x.example", "y.example"},
       {"z.example"}},
      {"text slash entry skipped",
       RuleFormat::TextRule,
       "a.example/path\nb.example\n",
       1,
       {"b.example"},
       {"a.example"}},
      {"yaml payload",
       RuleFormat::YamlRule,
       "payload:\n  - '+.a.example'\n  - b.example\n",
       2,
       {"c.a.example", "b.example"},
       {"c.example"}},
      {"yaml rules",
       RuleFormat::YamlRule,
       "rules:\n  - '+.a.example'\n  - b.example\n",
       2,
       {"a.example", "b.example"},
       {}},
      {"yaml lines before header ignored",
       RuleFormat::YamlRule,
       "name: x\n# c\npayload:\n- a.example\n",
       1,
       {"a.example"},
       {}},
      {"yaml bad item skipped",
       RuleFormat::YamlRule,
       "payload:\n  - [a.example\n  - 'b.example'\n  - c.example\n",
       2,
       {"b.example", "c.example"},
       {"a.example"}},
      {"yaml alias item skipped",
       RuleFormat::YamlRule,
       "payload:\n  - *.x.example\n  - '*.y.example'\n",
       1,
       {"a.y.example"},
       {"a.x.example"}},
      {"yaml empty and null items skipped",
       RuleFormat::YamlRule,
       "payload:\n  - ''\n  - ~\n  - null\n  -\n  - a.example\n",
       1,
       {"a.example"},
       {}},
      {"yaml header with comment",
       RuleFormat::YamlRule,
       "payload: # list\n  - \"a.example\"\n  - b.example # c\n",
       2,
       {"a.example", "b.example"},
       {}},
      {"yaml crlf",
       RuleFormat::YamlRule,
       "payload:\r\n  - a.example\r\n  - 'b.example'\r\n",
       2,
       {"a.example", "b.example"},
       {}},
  };
  for (const auto& c : cases) {
    auto parsed = RulesParse(c.content, Fresh(RuleBehavior::Domain), c.format);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text();
    // The count catches what the name lists cannot, such as a skipped item that was kept under
    // some other name.
    EXPECT_EQ((*parsed)->Count(), c.count) << c.name;
    for (const auto& m : c.members)
      EXPECT_TRUE(HasHost(*parsed, m)) << c.name << " has " << m;
    for (const auto& o : c.others)
      EXPECT_FALSE(HasHost(*parsed, o)) << c.name << " lacks " << o;
  }
}

TEST(RulesParseTest, YamlWithoutHeaderFailsWhateverItsLastByte) {
  // "payload:" without a line break fails because the item appended to test for a header lands on
  // the same line and forms no list; with the break, as further down, it is a valid empty set. The
  // bare list fails because its root is a sequence, not a map. Empty content never enters the line
  // loop, so no header is found.
  for (const std::string content :
       {"name: x\n", "name: x", "payload:", "<html><body>502</body></html>\n", "",
        "- a.example\n- b.example\n"}) {
    auto parsed = RulesParse(content, Fresh(RuleBehavior::Domain), RuleFormat::YamlRule);
    ASSERT_FALSE(parsed.ok()) << content;
    EXPECT_EQ(parsed.error().text(), "file must have a `payload` field") << content;
  }
  // A header with no items yet is an empty set, not an error.
  auto empty = RulesParse("payload:\n", Fresh(RuleBehavior::Domain), RuleFormat::YamlRule);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->Count(), 0);
}

// Items under a bare header are read without the YAML decoder; under a header the quick
// reading does not recognise they go through it. Both must give the same entries.
TEST(RulesParseTest, QuickItemReadingAgreesWithTheDecoder) {
  // A mix of items that PlainItem reads itself and items it must hand on. Plain names, simple
  // quotes and padded s.example are read directly. A leading '-' or '*', null and ~, a doubled
  // quote, a comment, a colon, a bracket, a backslash and non-ASCII letters go to the decoder. The
  // escape \x41 shows why: YAML turns it into A, so the entry is pA.example, looked up below as
  // pa.example.
  const std::vector<std::string> items = {
      "a.example",
      "'b.example'",
      "\"c.example\"",
      "+.d.example",
      ".e.example",
      "'*.f.example'",
      "*.g.example",
      "h-i.example",
      "-j.example",
      "1.2",
      "true",
      "null",
      "~",
      "'it''s'",
      "k.example # c",
      "l.example:80",
      "m.example: x",
      "[n.example]",
      "'o.example",
      "\"p\\x41.example\"",
      "q_r.example",
      "  s.example  ",
      "t\\.example",
      "ümlaut.example",
      "&u v.example",
  };
  std::string quick = "payload:\n";
  std::string decoded = "payload: # no quick reading under this header\n";
  for (const auto& item : items) {
    quick += "  - " + item + "\n";
    decoded += "  - " + item + "\n";
  }
  auto a = RulesParse(quick, Fresh(RuleBehavior::Domain), RuleFormat::YamlRule);
  auto b = RulesParse(decoded, Fresh(RuleBehavior::Domain), RuleFormat::YamlRule);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)->Count(), (*b)->Count());
  // What is compared is agreement, not membership: a host missing from both sets passes. The equal
  // counts above cover entries that no host in this list would hit.
  for (const std::string host :
       {"a.example", "b.example", "c.example", "x.d.example", "x.e.example", "x.f.example",
        "x.g.example", "h-i.example", "-j.example", "1.2", "true", "null", "it's", "k.example",
        "q_r.example", "s.example", "pa.example", "ümlaut.example"}) {
    EXPECT_EQ(HasHost(*a, host), HasHost(*b, host)) << host;
  }
}

// What a captive portal or a failing server answers with 200 is refused in the text format
// too, for every behaviour; an empty list stays an empty set.
TEST(RulesParseTest, TextThatIsNoRuleListIsRefused) {
  // The line wifi.example would be a valid domain entry on its own. It is not reached, because the
  // first line starts with '<' and ends the reading.
  const std::string portal =
      "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body>\nwifi.example\n"
      "</body></html>\n";
  struct Case {
    const char* name;
    RuleBehavior behavior;
    std::string content;
    const char* error;  // null: accepted
  };
  // The blank line and indent before the classical page change nothing, as blanks are skipped and
  // lines trimmed before the '<' test. The plain notice gets past that test and fails at the end,
  // with lines seen but a count of 0. Comments and blanks do not count as lines seen, so those
  // contents are accepted. The count is asked for before FinishInsert, so a strategy must keep it
  // current while inserting.
  const Case cases[] = {
      {"portal page, domain", RuleBehavior::Domain, portal,
       "content is a markup page, not a rule list"},
      {"portal page, ipcidr", RuleBehavior::IPCIDR, portal,
       "content is a markup page, not a rule list"},
      {"portal page, classical", RuleBehavior::Classical, "\n  " + portal,
       "content is a markup page, not a rule list"},
      {"plain notice without a rule, ipcidr", RuleBehavior::IPCIDR,
       "Please sign in to use this network.\n", "content has no valid rule"},
      {"plain notice without a rule, classical", RuleBehavior::Classical,
       "Please sign in to use this network.\n", "content has no valid rule"},
      {"only comments and blanks", RuleBehavior::Domain, "# none yet\n\n", nullptr},
      {"empty", RuleBehavior::IPCIDR, "", nullptr},
      {"one good line among bad ones", RuleBehavior::IPCIDR, "bad\n10.0.0.0/8\n", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = RulesParse(c.content, Fresh(c.behavior), RuleFormat::TextRule);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text();
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().text(), c.error) << c.name;
  }
}

TEST(RulesParseTest, IpContent) {
  // Four lines give a count of 2: the address without a prefix length and the text that is no
  // prefix add nothing to it.
  auto parsed = RulesParse("10.0.0.0/8\n10.0.0.1\nnot-a-prefix\n2001:db8::/32\n",
                           Fresh(RuleBehavior::IPCIDR), RuleFormat::TextRule);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->Count(), 2);
  EXPECT_TRUE(HasIp(*parsed, "10.9.9.9"));
  EXPECT_TRUE(HasIp(*parsed, "2001:db8::1"));
  EXPECT_FALSE(HasIp(*parsed, "11.0.0.1"));
  // Resolution is asked for before the destination is tested.
  int resolved = 0;
  constant::Metadata m = HostMeta("x.example");
  constant::RuleMatchHelper helper;
  // Writes into the same m that is being matched; with no destination address set beforehand, the
  // match can succeed only through this call.
  helper.ResolveIP = [&] {
    ++resolved;
    m.DstIP = boost::asio::ip::make_address("10.1.1.1");
  };
  EXPECT_TRUE((*parsed)->Match(m, helper));
  EXPECT_EQ(resolved, 1);
}

// Two of the six items are kept. MATCH, RULE-SET, SUB-RULE and the unknown NOPE are skipped
// without failing the load, and b.example not matching shows that MATCH, which would take any
// connection, is not in the set.
TEST(RulesParseTest, ClassicalContent) {
  auto parsed = RulesParse(
      "payload:\n  - DOMAIN-SUFFIX,a.example\n  - IP-CIDR,10.0.0.0/8,no-resolve\n  - MATCH\n"
      "  - RULE-SET,other\n  - SUB-RULE,(DOMAIN,x),y\n  - NOPE,x\n",
      Fresh(RuleBehavior::Classical), RuleFormat::YamlRule);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->Count(), 2);
  EXPECT_TRUE(HasHost(*parsed, "b.a.example"));
  EXPECT_FALSE(HasHost(*parsed, "b.example"));
  EXPECT_TRUE(HasIp(*parsed, "10.2.3.4"));
  auto trs = RulesParse(testing::Zstd(testing::TrsRaw(2, 1, "")), Fresh(RuleBehavior::Classical),
                        RuleFormat::TRSRule);
  ASSERT_FALSE(trs.ok());
  EXPECT_EQ(trs.error().text(), "invalid format");
}

TEST(RulesParseTest, InlineItemsAsTheyAre) {
  // Inline items are not trimmed, unlike lines of text content, where " b.example " would lose its
  // blanks and be accepted. The empty item is dropped before it reaches the strategy.
  auto s = RulesParseInline({"+.a.example", "", " b.example ", "b.example"},
                            Fresh(RuleBehavior::Domain));
  EXPECT_EQ(s->Count(), 2);  // the blank-padded item is inserted (and refused by the set)
  EXPECT_TRUE(HasHost(s, "c.a.example"));
  EXPECT_TRUE(HasHost(s, "b.example"));
}

// EXPECT is used here and in IpBody because the ASSERT macros return void and do not compile in a
// function that returns a value.
std::string DomainBody(const std::vector<std::string>& patterns) {
  component::trie::DomainSetBuilder builder;
  for (const auto& p : patterns)
    EXPECT_FALSE(builder.Insert(p));
  return testing::DomainSetBinary(*builder.Build());
}

std::string IpBody(const std::vector<std::string>& prefixes) {
  auto set = component::cidr::NewIpCidrSet();
  for (const auto& p : prefixes)
    EXPECT_FALSE(set->AddIpCidrForString(p));
  EXPECT_FALSE(set->Merge());
  return testing::IpCidrSetBinary(*set);
}

TEST(TrsReaderTest, ReadsDomainAndIpBodies) {
  const std::string domains = DomainBody({"+.a.example", "b.example"});
  struct Case {
    const char* name;
    std::string raw;
    int count;
  };
  // The extra block sits between header and body and has to be skipped by its stated length. The
  // last row claims 77 entries for a body of two patterns and still reports 77, so a TRS count
  // says nothing about the body.
  const Case cases[] = {
      {"no extra block", testing::TrsRaw(0, 2, domains), 2},
      {"extra block of 16 bytes", testing::TrsRaw(0, 2, domains, std::string(16, 'x')), 2},
      {"count taken from the header", testing::TrsRaw(0, 77, domains), 77},
  };
  for (const auto& c : cases) {
    auto s = RulesParse(testing::Zstd(c.raw), Fresh(RuleBehavior::Domain), RuleFormat::TRSRule);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().text();
    EXPECT_EQ((*s)->Count(), c.count) << c.name;
    EXPECT_TRUE(HasHost(*s, "x.a.example")) << c.name;
    EXPECT_TRUE(HasHost(*s, "b.example")) << c.name;
    EXPECT_FALSE(HasHost(*s, "c.example")) << c.name;
  }
  // Two frames one after the other read as one stream.
  const std::string raw = testing::TrsRaw(1, 1, IpBody({"10.0.0.0/8"}));
  // The cut at byte 7 falls inside the header, ahead of the extra length at offset 13, so the
  // reader has to cross from one frame to the next in the middle of it.
  const std::string two = testing::Zstd(raw.substr(0, 7)) + testing::Zstd(raw.substr(7));
  auto ip = RulesParse(two, Fresh(RuleBehavior::IPCIDR), RuleFormat::TRSRule);
  ASSERT_TRUE(ip.ok()) << ip.error().text();
  EXPECT_TRUE(HasIp(*ip, "10.1.2.3"));
  EXPECT_FALSE(HasIp(*ip, "11.1.2.3"));
}

TEST(TrsReaderTest, DamagedFiles) {
  const std::string domains = DomainBody({"a.example"});
  const std::string good = testing::Zstd(testing::TrsRaw(0, 1, domains));
  std::string negative_extra = testing::TrsRaw(0, 1, domains);
  // Overwrites the eight bytes of the extra length at offset 13 with -1, all bits set. The size
  // stays the same, so nothing but that field is wrong.
  negative_extra.replace(13, 8, testing::BigEndian64(static_cast<uint64_t>(-1)));
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: any error
  };
  // "EOF" means the stream held nothing at all, "unexpected EOF" that it ended partway, as with
  // the two bytes of "TR" or a body cut to 12 bytes. The contents that are not a whole zstd stream
  // leave the error text open and require just a failure.
  const Case cases[] = {
      {"ip body for a domain set", testing::Zstd(testing::TrsRaw(1, 1, IpBody({"10.0.0.0/8"}))),
       "invalid behavior"},
      {"other version byte", testing::Zstd(testing::TrsRaw(0, 1, domains, "", "TRS\x02")),
       "invalid TrsMagic bytes"},
      {"negative extra length", testing::Zstd(negative_extra), "length is invalid"},
      {"short header", testing::Zstd("TR"), "unexpected EOF"},
      {"empty stream", testing::Zstd(""), "EOF"},
      {"not zstd", "payload:\n  - a.example\n", ""},
      {"truncated file", good.substr(0, good.size() / 2), ""},
      {"body cut short", testing::Zstd(testing::TrsRaw(0, 1, domains.substr(0, 12))),
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto s = RulesParse(c.content, Fresh(RuleBehavior::Domain), RuleFormat::TRSRule);
    ASSERT_FALSE(s.ok()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().text(), c.error) << c.name;
    }
  }
}

// A small file that inflates past the cap ends as a decode error instead of filling memory.
TEST(TrsReaderTest, DecompressedOutputStopsAtTheCap) {
  const std::string inflated(1 << 20, '\0');
  const std::string compressed = testing::Zstd(inflated);
  ASSERT_LT(compressed.size(), 1024u);
  // The cap is inclusive: 1048576 bytes pass with a cap of 1048576 and fail with 1048575.
  // size_t{0} keeps the list to one type, which the loop needs to deduce it.
  for (const size_t cap : {inflated.size(), inflated.size() + 1, inflated.size() - 1, size_t{0}}) {
    ZstdInputBuf buf(compressed, cap);
    std::istream in(&buf);
    // One byte longer than the data, so the read has to run into the end of the stream. With an
    // exact size it would stop as soon as it was full and never show what happens after the last
    // byte.
    std::string out(inflated.size() + 1, 'x');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (cap >= inflated.size()) {
      EXPECT_EQ(static_cast<size_t>(in.gcount()), inflated.size()) << cap;
      EXPECT_FALSE(buf.DecodeError()) << cap;
    } else {
      // How much is handed out before the error is left open, as long as it does not pass the cap.
      EXPECT_LE(static_cast<size_t>(in.gcount()), cap) << cap;
      EXPECT_EQ(buf.DecodeError().text(),
                "zstd: decompressed data exceeds " + std::to_string(cap) + " bytes")
          << cap;
    }
  }
}

// One 100k-domain set in its three forms answers alike.
TEST(RulesParseTest, LargeSetAnswersAlikeInEveryForm) {
  std::vector<std::string> patterns;
  std::string text, yaml = "payload:\n";
  for (int i = 0; i < 100000; ++i) {
    std::string p = (i % 3 == 0 ? "+." : "") + std::string("d") +
                    std::to_string(i * 7919 % 100003) + ".z" + std::to_string(i % 97) + ".example";
    patterns.push_back(p);
    text += p + "\n";
    yaml += "  - '" + p + "'\n";
  }
  const std::string trs = testing::Zstd(testing::TrsRaw(0, 100000, DomainBody(patterns)));
  auto from_text = RulesParse(text, Fresh(RuleBehavior::Domain), RuleFormat::TextRule);
  auto from_yaml = RulesParse(yaml, Fresh(RuleBehavior::Domain), RuleFormat::YamlRule);
  auto from_trs = RulesParse(trs, Fresh(RuleBehavior::Domain), RuleFormat::TRSRule);
  ASSERT_TRUE(from_text.ok() && from_yaml.ok() && from_trs.ok());
  EXPECT_EQ((*from_text)->Count(), 100000);
  EXPECT_EQ((*from_yaml)->Count(), 100000);
  EXPECT_EQ((*from_trs)->Count(), 100000);
  for (int i = 0; i < 3000; ++i) {
    const std::string host = (i % 2 ? "w." : "") + std::string("d") + std::to_string(i * 31) +
                             ".z" + std::to_string(i % 97) + ".example";
    const bool want = HasHost(*from_text, host);
    EXPECT_EQ(HasHost(*from_yaml, host), want) << host;
    EXPECT_EQ(HasHost(*from_trs, host), want) << host;
  }
  // Fixed hits, so that the agreement above cannot come from sets that match nothing. patterns[1]
  // is d7919.z1.example, an exact name; patterns[0] is +.d0.z0.example, and dropping its first two
  // characters and adding "x." makes a subdomain it must cover.
  EXPECT_TRUE(HasHost(*from_trs, patterns[1]));
  EXPECT_TRUE(HasHost(*from_yaml, "x." + patterns[0].substr(2)));
}

}  // namespace
}  // namespace tarsel::rules::provider
