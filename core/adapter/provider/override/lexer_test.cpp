/*
 * Checks the lexer by itself and then literals through a full evaluation. The first two tests call
 * the scanning and decoding functions directly and compare plain text, errors included. The last
 * one evaluates expressions, because invalid numbers and interpolation show up only after the
 * tokens are made.
 */
#include "adapter/provider/override/lexer.h"

#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

// Tokens as "kind:text" joined by spaces (kinds by their number), or "error: ...".
std::string Tokens(std::string_view text) {
  Result<std::vector<Token>> tokens = LexOverrideExpr(text);
  if (!tokens) return "error: " + tokens.error().text();
  std::string out;
  for (const Token& t : *tokens) {
    if (!out.empty()) out += " ";
    // The kind is printed as its position in `TokenKind`, so inserting or moving an enumerator
    // changes the expected texts below.
    out += std::to_string(static_cast<int>(t.kind)) + ":" + t.text + "@" + std::to_string(t.pos);
  }
  return out;
}

TEST(OverrideLexerTest, Tokens) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The one-byte strings are built with a length because a zero byte would otherwise end the
  // literal and leave an empty text. In `été` the first byte, 0xC3, starts a name and 0xA9 is
  // refused at column 2; the message shows it as the character with that code, in UTF-8 the bytes
  // 0xC2 0xA9.
  const Case cases[] = {
      {"", "0:@0"},
      {" \t\r\n", "0:@4"},
      {"# only a comment\n.a = 1", "0:@23"},
      {".a # hides\n.b", "1:.@0 2:a@1 0:@13"},
      {R"("# not a comment")", "3:# not a comment@0 0:@17"},
      {"skip-cert-verify", "2:skip-cert-verify@0 0:@16"},
      {"a-1", "2:a-1@0 0:@3"},
      {"a -1", "2:a@0 21:-@2 4:1@3 0:@4"},
      {"1abc", "4:1@0 2:abc@1 0:@4"},
      {"1.2.3", "4:1.2@0 1:.@3 4:3@4 0:@5"},
      {"0x1e 0X1E 0x", "4:0x1e@0 4:0X1E@5 4:0x@10 0:@12"},
      {"1e+5 1E-2 1e", "4:1e+5@0 4:1E-2@5 4:1e@10 0:@12"},
      {"~", "2:~@0 0:@1"},
      {"|= | == = += + -= - *= * // / % != < <= > >=",
       "16:|=@0 14:|@3 26:==@5 15:=@8 17:+=@10 20:+@13 18:-=@15 21:-@18 19:*=@20 22:*@23 "
       "25://@25 23:/@28 24:%@30 27:!=@32 28:<@35 29:<=@37 30:>@40 31:>=@42 0:@44"},
      {"/=", "23:/@0 15:=@1 0:@2"},
      {"()[]{},;:.", "5:(@0 6:)@1 7:[@2 8:]@3 9:{@4 10:}@5 11:,@6 12:;@7 13::@8 1:.@9 0:@10"},
      {"\x85.a\xA0", "1:.@1 2:a@2 0:@4"},
      {"\xC3\xA9t\xC3\xA9", "error: unexpected '\xC2\xA9' at column 2"},
      {"caf\xE9", "2:caf\xE9@0 0:@4"},
      {"!", "error: unexpected '!' at column 1"},
      {"a ! b", "error: unexpected '!' at column 3"},
      {"'x'", "error: unexpected '\\'' at column 1"},
      {"$", "error: unexpected '$' at column 1"},
      {"\\", "error: unexpected '\\\\' at column 1"},
      {std::string("\x01", 1), "error: unexpected '\\x01' at column 1"},
      {std::string("\x00", 1), "error: unexpected '\\x00' at column 1"},
      {"\x80", "error: unexpected '\\u0080' at column 1"},
      {"\xAD", "error: unexpected '\\u00ad' at column 1"},
      {"\xD7", "error: unexpected '\xC3\x97' at column 1"},
      {R"(.a = "abc)", "error: unterminated string at column 6"},
      {R"("a\"b")", "3:a\\\"b@0 0:@6"},
      {"\"line\nbreak\"", "3:line\nbreak@0 0:@12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.text), c.want) << c.text;
  }
}

TEST(OverrideLexerTest, StringDecoding) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // Raw literals keep the backslashes, so `a\nb` is four bytes before decoding and three after.
  // `\t` is no known escape and keeps its backslash.
  const Case cases[] = {
      {R"(a\nb)", "a\nb"},
      {R"(a\tb)", "a\\tb"},
      {R"(\"\\)", "\"\\"},
      {R"(x\)", "error: invalid string escape at column 11"},
  };
  for (const Case& c : cases) {
    Result<std::string> decoded = DecodeOverrideString(c.raw, 10);
    EXPECT_EQ(decoded ? *decoded : "error: " + decoded.error().text(), c.want) << c.raw;
  }
}

TEST(OverrideLexerTest, NumberAndStringLiterals) {
  using testing::Evaluate;
  struct Case {
    std::string expr;
    std::string want;
  };
  // The minus belongs to the number when its range is checked: 9223372036854775808 is refused
  // alone but accepted as the negative limit. A leading zero does not mean octal. The `~`
  // delimiters are needed where the expression contains `)"`, which would end a plain raw literal.
  // Errors inside an interpolation count columns from its own start, so `.a +` fails at column 5,
  // after its four bytes.
  const Case cases[] = {
      {"0x1f", "[31]"},
      {"0x1e, 0X1E", "[30,30]"},
      {"0x", "error: column 1: invalid number \"0x\""},
      {"-0x1f", "error: column 2: invalid number \"-0x1f\""},
      {"1e5, 1.5, 1.", "[100000.0,1.5,1.0]"},
      {"1e", "error: column 1: invalid number \"1e\""},
      {"1e+", "error: column 1: invalid number \"1e+\""},
      {"9223372036854775807", "[9223372036854775807]"},
      {"9223372036854775808", "error: column 1: invalid number \"9223372036854775808\""},
      {"-9223372036854775808", "[-9223372036854775808]"},
      {"010", "[10]"},
      {"1e400", "error: column 1: invalid number \"1e400\""},
      {R"("a\nb", "a\tb")", "[\"a\\nb\",\"a\\\\tb\"]"},
      {R"~("\(1 + 1)")~", "[\"2\"]"},
      {R"~("x\(.a)y\(.b)z")~", "[\"x1y2z\"]"},
      {R"~("\(.a")~", "error: column 1: unterminated interpolation"},
      {R"~("ab\(.a +)")~", "error: column 1: invalid interpolation: column 5: expected value"},
      {R"~("\(\"q\")")~", "[\"q\"]"},
  };
  for (const Case& c : cases) {
    // The input gives `.a` and `.b` the values 1 and 2, which yields `x1y2z` in the row with two
    // interpolations.
    EXPECT_EQ(Evaluate(R"({"a":1,"b":2})", c.expr), c.want) << c.expr;
  }
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
