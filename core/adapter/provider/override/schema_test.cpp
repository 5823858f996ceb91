#include "adapter/provider/override/schema.h"

#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

using testing::Canonical;
using testing::CanonicalJSON;

// The provider decoder's settings: tag "provider", weakly typed input, no key replacer.
Error Decode(std::string_view yaml, OverrideSchema& schema) {
  Result<Value> v = common::structure::FromYAML(yaml);
  if (!v) return v.error();
  common::structure::DecoderOptions options;
  options.TagKey = "provider";
  options.LooseTypes = true;
  return common::structure::Decoder(options).Decode(*v, &schema);
}

// The entry after the section, or "error: ...".
std::string Applied(std::string_view yaml, std::string_view entry_json, Value* after = nullptr) {
  OverrideSchema schema;
  if (Error err = Decode(yaml, schema)) return "decode error: " + err.text();
  Value entry = testing::FromJSONText(entry_json);
  Error err = schema.Apply(entry);
  if (after != nullptr) *after = entry;
  if (err) return "error: " + err.text();
  return Canonical(entry);
}

TEST(OverrideSchemaTest, FixedOptionsPrefixSuffixAndRules) {
  struct Case {
    std::string yaml;
    std::string want;
  };
  const Case cases[] = {
      {"{}", R"({"name":"hk","udp":true})"},
      {"udp: false\nrouting-mark: 255\ntfo: true\nmptcp: false\nudp-over-tcp: true\n"
       "up: \"10 Mbps\"\ndown: 50\ndialer-proxy: relay\nskip-cert-verify: true\n"
       "name-cert-verify: example.com\ninterface-name: eth0\nip-version: ipv4",
       R"({"name":"hk","udp":false,"routing-mark":255,"tfo":true,"mptcp":false,
           "udp-over-tcp":true,"up":"10 Mbps","down":"50","dialer-proxy":"relay",
           "skip-cert-verify":true,"name-cert-verify":"example.com","interface-name":"eth0",
           "ip-version":"ipv4"})"},
      {"additional-prefix: \"[P] \"\nadditional-suffix: \" (S)\"\n"
       "proxy-name:\n  - {pattern: \"^(.*)$\", target: \"*$1\"}",
       R"~({"name":"[P] *hk (S)","udp":true})~"},
      {"proxy-name:\n  - {pattern: \"h\", target: \"H\"}\n  - {pattern: \"Hk\", target: \"ok\"}\n"
       "  - {pattern: \"zzz\", target: \"never\"}",
       R"({"name":"ok","udp":true})"},
      {"proxy-name:\n  - {pattern: \"(?<c>k)\", target: \"${c}${c}$$\"}",
       R"({"name":"hkk$","udp":true})"},
      {"additional-prefix: x\noverride-expr:\n  - .name = .name + \"!\"",
       R"({"name":"xhk!","udp":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Applied(c.yaml, R"({"name":"hk","udp":true})"), CanonicalJSON(c.want)) << c.yaml;
  }
}

TEST(OverrideSchemaTest, ExpressionErrorsNameTheirIndexAndSource) {
  Value after;
  EXPECT_EQ(Applied("override-expr:\n  - .udp = true\n  - '. = 1'", R"({"name":"a"})", &after),
            "error: override-expr[1] \". = 1\": root expression must produce a mapping, got !!int");
  EXPECT_EQ(Canonical(after), CanonicalJSON(R"({"name":"a","udp":true})"));
  EXPECT_EQ(Applied("override-expr:\n  - '.a = \"x\\\" y\" | . = 1'", R"({"name":"a"})"),
            "error: override-expr[0] \".a = \\\"x\\\\\\\" y\\\" | . = 1\": root expression must "
            "produce a mapping, got !!int");
  EXPECT_EQ(Applied("proxy-name:\n  - {pattern: a, target: b}", "{\"name\":\"\\u00ff\"}"),
            CanonicalJSON("{\"name\":\"\\u00ff\"}"));
  OverrideSchema schema;
  ASSERT_FALSE(Decode("proxy-name:\n  - {pattern: a, target: b}", schema));
  Value entry = Value::MakeMap();
  entry.Set("name", Value::String("\xFF"));
  Error err = schema.Apply(entry);
  EXPECT_EQ(err.text().substr(0, 32), "proxy name replace error: UTF-8 ");
}

TEST(OverrideSchemaTest, MalformedExpressionsFailTheDecoding) {
  struct Case {
    std::string yaml;
    std::string want;
  };
  const Case cases[] = {
      {"override-expr: ['']",
       "cannot parse 'override-expr[0]' as OverrideExpr: expression is empty"},
      {"override-expr: ['   ']",
       "cannot parse 'override-expr[0]' as OverrideExpr: expression is empty"},
      {"override-expr: ['.a = 1', '# just a comment']",
       "cannot parse 'override-expr[1]' as OverrideExpr: expression is empty"},
      {"override-expr: ['.a = ']",
       "cannot parse 'override-expr[0]' as OverrideExpr: column 6: expected value"},
      {"proxy-name: [{pattern: '(', target: x}]",
       "cannot parse 'proxy-name[0].pattern' as NamePattern: invalid pattern \"(\" at offset 1: "
       "missing closing parenthesis"},
  };
  for (const Case& c : cases) {
    OverrideSchema schema;
    Error err = Decode(c.yaml, schema);
    EXPECT_EQ(err.text(), c.want) << c.yaml;
  }
}

TEST(OverrideSchemaTest, SourceComesBackExactly) {
  const std::string source = "  .udp = true   # force UDP\n";
  Result<OverrideExpr> expr = NewOverrideExpr(source);
  ASSERT_TRUE(expr.ok());
  EXPECT_EQ(expr->String(), source);
  EXPECT_EQ(expr->MarshalText(), source);

  OverrideExpr kept;
  ASSERT_FALSE(kept.UnmarshalText(".a = 1"));
  EXPECT_TRUE(kept.UnmarshalText(".a = "));
  EXPECT_EQ(kept.String(), ".a = 1");

  OverrideSchema schema;
  ASSERT_FALSE(Decode("override-expr:\n  - |\n    .udp = true # on\n", schema));
  ASSERT_EQ(schema.OverrideExprs.size(), 1u);
  EXPECT_EQ(schema.OverrideExprs[0].String(), ".udp = true # on\n");
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
