#pragma once
// Tokens of an override expression. The lexer works on bytes: positions and columns count
// bytes, and each byte is classified on its own (identifier letters are those of Latin-1).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::adapter::provider::override {

enum class TokenKind : uint8_t {
  End,
  Dot,
  Identifier,
  String,
  Number,
  LeftParen,
  RightParen,
  LeftBracket,
  RightBracket,
  LeftBrace,
  RightBrace,
  Comma,
  Semicolon,
  Colon,
  Pipe,
  Assign,
  UpdateAssign,
  AddAssign,
  SubtractAssign,
  MultiplyAssign,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Alternative,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // a text literal's raw bytes, escapes not yet decoded
  size_t pos = 0;    // byte offset; a text literal's opening quote
};

// "=", "|=", "+=", "-=", "*="
bool IsAssignmentToken(TokenKind kind);
bool IsIdentifierStart(uint8_t byte);
bool IsIdentifierPart(uint8_t byte);

// The tokens of `text`, always ending with one end token at offset text.size().
Result<std::vector<Token>> LexOverrideExpr(std::string_view text);
// The raw content of the text literal whose quote is at `quote`, and the offset past its
// closing quote.
struct ScannedString {
  std::string raw;
  size_t end = 0;
};
Result<ScannedString> ScanOverrideString(std::string_view text, size_t quote);
// The offset past the number literal starting at the digit at `start`.
size_t ScanOverrideNumber(std::string_view text, size_t start);
// Decodes backslash-quote, two backslashes and backslash-n; other pairs stay as they are.
// `base` is the offset of `raw` in the expression, for the error's column.
Result<std::string> DecodeOverrideString(std::string_view raw, size_t base);

}  // namespace tarsel::adapter::provider::override
