/*
 * Parses short JSON and YAML texts into the value tree, decodes them into records through their
 * field tables, and compares the resulting fields or the exact error text with what is expected.
 * Weak and Strict build the decoders, and the conversion tests run tables of cases in which a
 * fresh record is decoded and its fields are checked only if decoding succeeded. The ValueTest
 * cases leave the decoder out and fix what FromYAML and FromJSON produce on their own, since the
 * decoding cases start from those values.
 */
#include "common/structure/decoder.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarsel::common::structure {
namespace {

Value Json(std::string_view text) {
  // The text after << is evaluated only when the expectation fails, so error() is not called on a
  // good result.
  Result<Value> v = FromJSON(text);
  EXPECT_TRUE(v.ok()) << v.error().text();
  // ASSERT_TRUE cannot be used in a function that returns a value, so a bad text is recorded as a
  // failure and the test goes on with a default Value.
  return v.ok() ? *v : Value();
}

// Loose types do not loosen the check for missing keys: a key that is absent and not tagged
// omitempty is still an error. With hyphen false, a key differing in case still matches but
// "skip_cert" no longer matches "skip-cert".
Decoder Weak(std::string tag = "proxy", bool hyphen = true) {
  DecoderOptions o;
  o.TagKey = std::move(tag);
  o.LooseTypes = true;
  if (hyphen) o.KeyNormalizer = UnderscoreToHyphen;
  return Decoder(o);
}

Decoder Strict() {
  DecoderOptions o;
  o.TagKey = "proxy";
  return Decoder(o);
}

// Each field is tagged omitempty so that a case can give a single key without failing on the
// fields it leaves unset.
struct Scalars {
  int64_t i = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  bool b = false;
  double f = 0;
  std::string s;
  std::vector<uint8_t> bytes;
  std::vector<std::string> list;
  std::vector<Value> anys;
  static const FieldTable& StructureFields() {
    // Built on the first call and kept for the whole run, so the reference handed out stays valid.
    static const FieldTable t = {
        Field("I", &Scalars::i, R"(proxy:"i,omitempty")"),
        Field("I8", &Scalars::i8, R"(proxy:"i8,omitempty")"),
        Field("U16", &Scalars::u16, R"(proxy:"u16,omitempty")"),
        Field("B", &Scalars::b, R"(proxy:"b,omitempty")"),
        Field("F", &Scalars::f, R"(proxy:"f,omitempty")"),
        Field("S", &Scalars::s, R"(proxy:"s,omitempty")"),
        Field("Bytes", &Scalars::bytes, R"(proxy:"bytes,omitempty")"),
        Field("List", &Scalars::list, R"(proxy:"list,omitempty")"),
        Field("Anys", &Scalars::anys, R"(proxy:"anys,omitempty")"),
    };
    return t;
  }
};

TEST(DecoderTest, ScalarConversions) {
  // error is compared in every case, so a success must give an empty text. check is null where an
  // error is expected.
  struct Case {
    std::string json;
    bool weak;
    std::string error;  // empty: success
    std::function<void(const Scalars&)> check;
  };
  // With loose types a number is cut to the field's width while a text is range-checked: 300 into
  // int8 keeps the low eight bits, 300 - 256 = 44, but "300" fails. In the same way -1 becomes
  // 65535 in uint16 and "-1" is a syntax error. Fractions are dropped towards zero, so -3.9 gives
  // -3. Integer texts follow their prefix: "0x1BB" is 443, and both "017" and "0o17" are octal 15.
  const std::vector<Case> cases = {
      {R"({"i": 443.0})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 443); }},
      {R"({"i": "443"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 443); }},
      {R"({"i": "0x1BB"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 443); }},
      {R"({"i": "0o17"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 15); }},
      {R"({"i": "017"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 15); }},
      {R"({"i": "0b101"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 5); }},
      {R"({"i": "1_000"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 1000); }},
      {R"({"i": "-12"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, -12); }},
      {R"({"i": 3.9})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, 3); }},
      {R"({"i": -3.9})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, -3); }},
      {R"({"i": 1e300})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i, INT64_MIN); }},
      {R"({"i": 3.9})", false, "'i' expected type 'int64', got unconvertible type 'float64'",
       nullptr},
      {R"({"i": "1__0"})", true,
       R"(cannot parse 'i' as int: strconv.ParseInt: parsing "1__0": invalid syntax)", nullptr},
      {R"({"i": "9223372036854775808"})", true,
       R"(cannot parse 'i' as int: strconv.ParseInt: parsing "9223372036854775808": value out of range)",
       nullptr},
      {R"({"i8": 300})", true, "", [](const Scalars& s) { EXPECT_EQ(s.i8, 44); }},
      {R"({"i8": "300"})", true,
       R"(cannot parse 'i8' as int: strconv.ParseInt: parsing "300": value out of range)", nullptr},
      {R"({"u16": -1})", true, "", [](const Scalars& s) { EXPECT_EQ(s.u16, 65535); }},
      {R"({"u16": "-1"})", true,
       R"(cannot parse 'u16' as int: strconv.ParseUint: parsing "-1": invalid syntax)", nullptr},
      {R"({"b": 1})", true, "", [](const Scalars& s) { EXPECT_TRUE(s.b); }},
      {R"({"b": "true"})", true, "'b' expected type 'bool', got unconvertible type 'string'",
       nullptr},
      {R"({"b": 1.5})", true, "'b' expected type 'bool', got unconvertible type 'float64'",
       nullptr},
      {R"({"b": 1})", false, "'b' expected type 'bool', got unconvertible type 'int'", nullptr},
      {R"({"f": 18446744073709551615})", false, "",
       [](const Scalars& s) { EXPECT_EQ(s.f, 18446744073709551615.0); }},
      {R"({"f": -2})", false, "'f' expected type 'float64', got unconvertible type 'int'", nullptr},
      {R"({"f": -2})", true, "", [](const Scalars& s) { EXPECT_EQ(s.f, -2.0); }},
      {R"({"f": "2.5"})", true, "", [](const Scalars& s) { EXPECT_EQ(s.f, 2.5); }},
      {R"({"f": "x"})", true,
       R"(cannot parse 'f' as int: strconv.ParseFloat: parsing "x": invalid syntax)", nullptr},
      {R"({"s": 1.5})", true, "", [](const Scalars& s) { EXPECT_EQ(s.s, "1.5E+00"); }},
      {R"({"s": 100.0})", true, "", [](const Scalars& s) { EXPECT_EQ(s.s, "1E+02"); }},
      {R"({"s": 7})", true, "", [](const Scalars& s) { EXPECT_EQ(s.s, "7"); }},
      {R"({"s": true})", true, "'s' expected type 'string', got unconvertible type 'bool'",
       nullptr},
      {R"({"bytes": "aGk="})", false, "",
       [](const Scalars& s) {
         // The text is read as base64 even by the strict decoder. The parentheses keep the commas
         // of the braced list from splitting the macro's arguments.
         EXPECT_EQ(s.bytes, (std::vector<uint8_t>{'h', 'i'}));
       }},
      {R"({"bytes": "a"})", false, "try decode 'bytes' by base64 error: illegal base64 data",
       nullptr},
      {R"({"list": "a"})", true, "'list' is not a slice", nullptr},
      {R"({"list": ["a", null, 3]})", true, "",
       [](const Scalars& s) {
         // A null item keeps its place as an empty text, so the later items do not shift. The
         // strict decoder refuses the same null and names its index, 'list[1]'.
         EXPECT_EQ(s.list, (std::vector<std::string>{"a", "", "3"}));
       }},
      {R"({"list": ["a", null]})", false, "'list[1]' can not be null", nullptr},
      {R"({"list": ["a", [1]]})", true,
       "'list[1]' expected type 'string', got unconvertible type 'slice'", nullptr},
      {R"({"anys": [1, "x", {"k": null}]})", false, "",
       [](const Scalars& s) { EXPECT_EQ(s.anys.size(), 3u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + (c.weak ? " weak" : " strict"));
    Scalars s;
    Error err = (c.weak ? Weak() : Strict()).Decode(Json(c.json), &s);
    EXPECT_EQ(err.text(), c.error);
    // An Error is true when it holds a failure. The fields are looked at only after a success, so
    // an unexpected error is reported once, by the comparison above.
    if (c.check && !err) c.check(s);
  }
}

// No field here is omitempty, yet each case gives one key, so the cases depend on
// MissingKeysAllowed.
struct Widths {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  std::string s;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("U32", &Widths::u32, R"(yaml:"u32")"),
        Field("I32", &Widths::i32, R"(yaml:"i32")"),
        Field("I64", &Widths::i64, R"(yaml:"i64")"),
        Field("S", &Widths::s, R"(yaml:"s")"),
    };
    return t;
  }
};

// The configuration reader's options: integers by value, any scalar for a text.
TEST(DecoderTest, IntegersByValueAndScalarsAsText) {
  DecoderOptions o;
  o.TagKey = "yaml";
  o.MissingKeysAllowed = true;
  // A number outside the field's range is refused where the loose decoder would wrap it:
  // 4294967296 is one more than uint32 holds and gives an error, not 0.
  o.IntegersByValue = true;
  // Text fields take numbers and booleans although LooseTypes stays off, so '7' is still refused
  // for an integer. The spelling differs from the loose one: 1.5 becomes "1.5" here and "1.5E+00"
  // there.
  o.ScalarsAsText = true;
  const Decoder reader(o);
  struct Case {
    std::string yaml;
    std::string error;  // empty: success
    std::function<void(const Widths&)> check;
  };
  // The limits are tried in pairs, the last value that fits and the first that does not. The
  // integer 9223372036854775808 parses as a YAML value and is refused only when decoded into
  // int64.
  const std::vector<Case> cases = {
      {"u32: 4294967295", "", [](const Widths& w) { EXPECT_EQ(w.u32, 4294967295u); }},
      {"u32: 4294967296", "'u32' value 4294967296 does not fit type 'uint32'", nullptr},
      {"u32: -1", "'u32' value -1 does not fit type 'uint32'", nullptr},
      {"i32: -2147483648", "", [](const Widths& w) { EXPECT_EQ(w.i32, INT32_MIN); }},
      {"i32: 2147483648", "'i32' value 2147483648 does not fit type 'int32'", nullptr},
      {"i64: 9223372036854775808", "'i64' value 9223372036854775808 does not fit type 'int64'",
       nullptr},
      {"i64: '7'", "'i64' expected type 'int64', got unconvertible type 'string'", nullptr},
      {"i64: 7.0", "'i64' expected type 'int64', got unconvertible type 'float64'", nullptr},
      {"s: 80", "", [](const Widths& w) { EXPECT_EQ(w.s, "80"); }},
      {"s: 1.5", "", [](const Widths& w) { EXPECT_EQ(w.s, "1.5"); }},
      {"s: true", "", [](const Widths& w) { EXPECT_EQ(w.s, "true"); }},
      {"s: [1]", "'s' expected type 'string', got unconvertible type 'slice'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Result<Value> doc = FromYAML(c.yaml);
    // A failed ASSERT leaves the whole test, not just this round, and so keeps *doc below from
    // being read without a value.
    ASSERT_TRUE(doc.ok());
    Widths w;
    Error err = reader.Decode(*doc, &w);
    EXPECT_EQ(err.text(), c.error);
    if (c.check && !err) c.check(w);
  }
}

struct Inner {
  std::string server;
  int port = 0;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {Field("Server", &Inner::server, R"(proxy:"server")"),
                                 Field("Port", &Inner::port, R"(proxy:"port")")};
    return t;
  }
};

// The two tag names give this record two readings: under "proxy" the rest field is skipped, under
// "group" it collects keys that no other field takes. Base is squashed in both, so its server and
// port are read from the same level as name. The starting values "default" and 7 let a test tell
// an untouched field from a written one.
struct Entry {
  std::string name;
  Inner base;
  std::string skip_cert = "default";
  int ignored = 7;
  std::map<std::string, Value> rest;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("Name", &Entry::name, R"(proxy:"name" group:"name")"),
        Field("Base", &Entry::base, R"(proxy:",squash" group:",squash")"),
        Field("SkipCert", &Entry::skip_cert,
              R"(proxy:"skip-cert,omitempty" group:"skip-cert,omitempty")"),
        Field("Ignored", &Entry::ignored, R"(proxy:"-" group:"-")"),
        Field("Rest", &Entry::rest, R"(proxy:"-" group:",remain")"),
    };
    return t;
  }
};

TEST(DecoderTest, RecordsKeysAndErrors) {
  {  // unset fields of the top level are named with an empty record name, sorted
    Entry e;
    // The squashed server and port are listed beside name, without a prefix for Base. skip-cert is
    // omitempty and so is not listed.
    EXPECT_EQ(Weak().Decode(Json("{}"), &e).text(), "'' has unset fields: name, port, server");
  }
  {  // two failing fields accumulate in field order
    Entry e;
    // The good value for server lies between the two bad ones, so decoding must go on past the
    // first failure to report the second.
    EXPECT_EQ(Weak().Decode(Json(R"({"name":[1],"server":"s","port":{}})"), &e).text(),
              "'name' expected type 'string', got unconvertible type 'slice',"
              "'port' expected type 'int32', got unconvertible type 'map'");
  }
  {  // underscores match hyphens only with the normaliser; case never matters
    Entry e;
    ASSERT_FALSE(Weak().Decode(Json(R"({"NAME":"n","server":"s","port":1,"skip_cert":"x"})"), &e));
    EXPECT_EQ(e.name, "n");
    EXPECT_EQ(e.skip_cert, "x");
    Entry g;
    ASSERT_FALSE(Weak("group", false)
                     .Decode(Json(R"({"name":"n","Server":"s","port":1,"skip_cert":"x"})"), &g));
    // Leaving skip-cert unmatched is no error because it is omitempty, so the kept default is the
    // only sign here that the underscore was not accepted.
    EXPECT_EQ(g.skip_cert, "default");
    EXPECT_EQ(g.base.server, "s");
  }
  {  // the exact key wins over a variant
    Entry e;
    // The variant comes first in the document, so the result cannot come from taking the first key
    // that matches.
    ASSERT_FALSE(
        Weak().Decode(Json(R"({"Name":"variant","name":"exact","server":"s","port":1})"), &e));
    EXPECT_EQ(e.name, "exact");
  }
  {  // null keeps the prior value and counts as present; "-" is never read
    Entry e;
    e.name = "prior";
    ASSERT_FALSE(Weak().Decode(Json(R"({"name":null,"server":"s","port":1,"ignored":1})"), &e));
    EXPECT_EQ(e.name, "prior");
    EXPECT_EQ(e.ignored, 7);
  }
  {  // unknown keys go to the remainder only when there is one
    Entry e;
    ASSERT_FALSE(
        Weak("group").Decode(Json(R"({"name":"n","server":"s","port":1,"x":1,"y":"z"})"), &e));
    EXPECT_EQ(e.rest.size(), 2u);
    EXPECT_EQ(e.rest.at("y"), Value::String("z"));
    Entry p;
    // Under "proxy" the extra key x is dropped without an error.
    ASSERT_FALSE(Weak().Decode(Json(R"({"name":"n","server":"s","port":1,"x":1})"), &p));
    EXPECT_TRUE(p.rest.empty());
  }
  {  // nested names and map entry names
    std::map<std::string, Entry> m;
    // The name passed in starts the path in the error: a map key is added in brackets and a field
    // after a dot, giving proxies[a].port.
    EXPECT_EQ(
        Weak()
            .DecodeValue("proxies", Json(R"({"a":{"name":"n","server":"s","port":"x"}})"), m)
            .text(),
        R"(cannot parse 'proxies[a].port' as int: strconv.ParseInt: parsing "x": invalid syntax)");
    // A null entry of this map fails even with loose types, unlike the null list item, which
    // becomes an empty text.
    EXPECT_EQ(Weak().DecodeValue("m", Json(R"({"a":null})"), m).text(), "filed m[a] invalid");
  }
  {
    Entry e;
    EXPECT_EQ(Weak().Decode(Json("[1]"), &e).text(), "'' expected a map, got 'slice'");
    // The record type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(Weak().Decode<Entry>(Json("{}"), nullptr).text(), "decode must recive a ptr struct");
    // YAML is used because JSON object keys are always strings, while a plain 1 in YAML is an
    // integer key.
    Result<Value> yaml = FromYAML("1: a\n");
    ASSERT_TRUE(yaml.ok());
    EXPECT_EQ(Weak().Decode(*yaml, &e).text(), "'' needs a map with string keys, has 'int' keys");
  }
}

struct BadSquash {
  int n = 0;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {Field("N", &BadSquash::n, R"(proxy:",squash")")};
    return t;
  }
};

// Decoders read the tags of their own key, and a table made afresh (at the address of one gone)
// is read by its own tags, whatever was decoded before.
TEST(DecoderTest, EachDecoderAndEachTableReadsItsOwnTags) {
  // This record has no table of its own, so the tests below can hand DecodeRecord different tables
  // for the same field.
  struct One {
    int64_t a = 0;
  };
  const Value doc = FromYAML("left: 1\nright: 2\nthird: 3\n").value();
  for (int round = 0; round < 2; ++round) {
    const FieldTable both = {Field("A", &One::a, R"(proxy:"left" yaml:"right")")};
    // Going from proxy to yaml and back must give 1, 2, 1. Tags remembered for the table without
    // regard to the decoder's key would give a wrong number at the second step.
    for (const auto& [tag, want] :
         {std::pair{"proxy", 1}, std::pair{"yaml", 2}, std::pair{"proxy", 1}}) {
      One one;
      EXPECT_FALSE(Weak(tag).DecodeRecord("", doc, both, &one));
      EXPECT_EQ(one.a, want) << tag;
    }
  }
  for (const char* key : {"left", "right", "third"}) {
    // The tag is put together at run time, for example proxy:"left". The document holds a
    // different number under each key, so reading by another table's tags would show as a wrong
    // value.
    const FieldTable made = {Field("A", &One::a, std::string("proxy:\"") + key + "\"")};
    One one;
    EXPECT_FALSE(Weak().DecodeRecord("", doc, made, &one));
    EXPECT_EQ(one.a, doc.Find(key)->AsInt()) << key;
  }
}

TEST(DecoderTest, SquashOnScalarIsReported) {
  BadSquash b;
  // The document is empty, so the error comes from the field table alone. It names the field, N,
  // as the tag gives no key.
  EXPECT_EQ(Weak().Decode(Json("{}"), &b).text(), "N: unsupported type for squash: int32");
}

// Takes its value from a text through UnmarshalText, and a refused text leaves value as it was.
// The reason returned there ends up after the entry's path and the type name in the decoder's
// error.
struct Port {
  int value = 0;
  static constexpr std::string_view kTypeName = "Port";
  Error UnmarshalText(std::string_view text) {
    if (text != "http") return Error::New("unknown port name");
    value = 80;
    return {};
  }
};

TEST(DecoderTest, TextUnmarshalling) {
  std::map<std::string, Port> m;
  ASSERT_FALSE(Weak().DecodeValue("p", Json(R"({"a":"http"})"), m));
  EXPECT_EQ(m.at("a").value, 80);
  EXPECT_EQ(Weak().DecodeValue("p", Json(R"({"a":"ftp"})"), m).text(),
            "cannot parse 'p[a]' as Port: unknown port name");
}

TEST(ValueTest, YamlCoreSchemaTyping) {
  Result<Value> v = FromYAML(
      "a: 0x1BB\nb: 0o17\nc: '12'\nd: 1.5\ne: true\nf: yes\ng: ~\nh: -.inf\ni: "
      "18446744073709551615\n"
      "j: !!str 12\nk: 012\n");
  ASSERT_TRUE(v.ok()) << v.error().text();
  // Plain numbers with a prefix become integers: 0x1BB is 256 + 176 + 11 = 443 and 0o17 is 8 + 7 =
  // 15.
  EXPECT_EQ(*v->Find("a"), Value::Int(443));
  EXPECT_EQ(*v->Find("b"), Value::Int(15));
  EXPECT_EQ(*v->Find("c"), Value::String("12"));
  EXPECT_EQ(*v->Find("d"), Value::Float(1.5));
  EXPECT_EQ(*v->Find("e"), Value::Bool(true));
  // Only true and false, in their accepted spellings, are booleans, so yes stays text.
  EXPECT_EQ(*v->Find("f"), Value::String("yes"));
  EXPECT_TRUE(v->Find("g")->IsNull());
  EXPECT_EQ(*v->Find("h"), Value::Float(-HUGE_VAL));
  // Too large for int64, so it is held as an unsigned integer and loses no digits.
  EXPECT_EQ(*v->Find("i"), Value::Uint(18446744073709551615u));
  EXPECT_EQ(*v->Find("j"), Value::String("12"));
  EXPECT_EQ(*v->Find("k"), Value::Int(12));  // core schema: decimal, not octal

  // One plain scalar for each first character a keyword or number may start with.
  Result<Value> more = FromYAML(
      "l: False\nm: NULL\nn: .5\no: +7\np: .NaN\nq: TRUE\nr: Null\ns: +.inf\nt: xtrue\n"
      "u: false\nv: null\nw: True\n");
  ASSERT_TRUE(more.ok()) << more.error().text();
  EXPECT_EQ(*more->Find("l"), Value::Bool(false));
  EXPECT_TRUE(more->Find("m")->IsNull());
  EXPECT_EQ(*more->Find("n"), Value::Float(0.5));
  EXPECT_EQ(*more->Find("o"), Value::Int(7));
  // NaN is not equal to itself, so the kind is checked first and then the number with isnan.
  ASSERT_EQ(more->Find("p")->kind(), Value::Kind::Float);
  EXPECT_TRUE(std::isnan(more->Find("p")->AsFloat()));
  EXPECT_EQ(*more->Find("q"), Value::Bool(true));
  EXPECT_TRUE(more->Find("r")->IsNull());
  EXPECT_EQ(*more->Find("s"), Value::Float(HUGE_VAL));
  EXPECT_EQ(*more->Find("t"), Value::String("xtrue"));
  EXPECT_EQ(*more->Find("u"), Value::Bool(false));
  EXPECT_TRUE(more->Find("v")->IsNull());
  EXPECT_EQ(*more->Find("w"), Value::Bool(true));
}

// The shapes a subscription's YAML takes, as JSON text: anchors are copied where aliased, keys
// keep their order and repeats, a tag or quotes keep text as text, only the first document counts.
TEST(ValueTest, YamlShapes) {
  // Some results are easy to get wrong: a "<<" key is kept as an ordinary entry and not merged, so
  // over keeps both it and its own k. A key that is a list is written as its JSON text, and an
  // empty value tagged !!str is an empty text where an untagged one is null.
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"", "null"},
      {"# only a comment\n", "null"},
      {"x", R"("x")"},
      {"- 1\n- 'a'\n- ~\n- \n- []\n- {}\n", R"([1,"a",null,null,[],{}])"},
      {"a: &p {x: 1, y: [2, 3]}\nb: *p\nc: [*p, *p]\n",
       R"({"a":{"x":1,"y":[2,3]},"b":{"x":1,"y":[2,3]},"c":[{"x":1,"y":[2,3]},{"x":1,"y":[2,3]}]})"},
      {"a: &s text\nb: *s\n", R"({"a":"text","b":"text"})"},
      {"a: &n\nb: *n\n", R"({"a":null,"b":null})"},
      {"base: &b {k: 1}\nover:\n  <<: *b\n  k: 2\n",
       R"({"base":{"k":1},"over":{"<<":{"k":1},"k":2}})"},
      {"? [a, b]\n: 1\n1: one\n", R"({"[\"a\",\"b\"]":1,"1":"one"})"},
      {"a: !!str\nb: !\nc: !!str true\nd: \"true\"\ne: true\n",
       R"({"a":"","b":"","c":"true","d":"true","e":true})"},
      {"a: 1\n---\nb: 2\n", R"({"a":1})"},
      {"proxies:\n  - name: \"HK 1\"\n    port: 443\n    udp: true\n",
       R"({"proxies":[{"name":"HK 1","port":443,"udp":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Result<Value> v = FromYAML(c.yaml);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(ToJSON(*v).dump(), c.json);
  }
  Result<Value> repeated = FromYAML("k: 1\nk: 2\n");
  ASSERT_TRUE(repeated.ok());
  // A map in the value tree is a sequence of entries, so one key can occur twice in it.
  EXPECT_EQ(repeated->AsMap().size(), 2u);  // both, as the reader gave them
  // The reader's own errors come through as they are.
  Result<Value> broken = FromYAML("a: [1, 2\nb: *nowhere\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().text().find("yaml-cpp"), std::string::npos) << broken.error().text();
}

TEST(ValueTest, HostileDocumentsAreRefused) {
  // The brackets balance, so the text is well-formed JSON and only its depth can be the reason to
  // refuse it.
  EXPECT_FALSE(FromJSON(std::string(1000, '[') + std::string(1000, ']')).ok());
  // The alias stands inside the value it names, so copying it out would never end.
  EXPECT_FALSE(FromYAML("a: &a [*a]").ok());
  // Each line holds ten aliases to the line before, so the size grows tenfold per letter: a has 10
  // items, b stands for 100, and k, ten steps after a, for 10 to the power 11. The text itself
  // stays short, so a limit on its length would not catch it.
  std::string laughs = "a: &a [x,x,x,x,x,x,x,x,x,x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += Sprintf("%c: &%c [*%c,*%c,*%c,*%c,*%c,*%c,*%c,*%c,*%c,*%c]\n", c, c, c - 1, c - 1,
                      c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1);
  }
  EXPECT_FALSE(FromYAML(laughs).ok());
}

}  // namespace
}  // namespace tarsel::common::structure
