/*
 * Turns the text of an override expression into tokens in one pass from left to right. The main
 * loop looks at the current byte and tries blanks, comment, text literal, number, name and
 * operator in that order, and each branch moves the offset past what it took. Literals are only
 * delimited here: numbers are not checked for being complete, and text keeps its escapes until
 * `DecodeOverrideString` is called on it. The first unterminated literal or unknown byte ends the
 * scan with an error and no tokens.
 */
#include "adapter/provider/override/lexer.h"

#include <fmt/format.h>

#include <utility>

namespace tarsel::adapter::provider::override {

namespace {

struct TwoByteOperator {
  char first;
  char second;
  TokenKind kind;
};
// These must be tried before the single bytes, or `==` would become two assignments. `/=` has no
// entry and so reads as a slash followed by `=`, and `//` is an operator, not a comment.
constexpr TwoByteOperator kTwoByteOperators[] = {
    {'|', '=', TokenKind::UpdateAssign},   {'=', '=', TokenKind::Equal},
    {'+', '=', TokenKind::AddAssign},      {'-', '=', TokenKind::SubtractAssign},
    {'*', '=', TokenKind::MultiplyAssign}, {'/', '/', TokenKind::Alternative},
    {'<', '=', TokenKind::LessEqual},      {'>', '=', TokenKind::GreaterEqual},
    {'!', '=', TokenKind::NotEqual},
};

struct OneByteOperator {
  char byte;
  TokenKind kind;
};
// "~" reads as a name; "!" alone is no operator.
constexpr OneByteOperator kOneByteOperators[] = {
    {'~', TokenKind::Identifier},  {'|', TokenKind::Pipe},         {'=', TokenKind::Assign},
    {'+', TokenKind::Plus},        {'-', TokenKind::Minus},        {'*', TokenKind::Star},
    {'/', TokenKind::Slash},       {'<', TokenKind::Less},         {'>', TokenKind::Greater},
    {'%', TokenKind::Percent},     {'(', TokenKind::LeftParen},    {')', TokenKind::RightParen},
    {'[', TokenKind::LeftBracket}, {']', TokenKind::RightBracket}, {'{', TokenKind::LeftBrace},
    {'}', TokenKind::RightBrace},  {',', TokenKind::Comma},        {';', TokenKind::Semicolon},
    {':', TokenKind::Colon},       {'.', TokenKind::Dot},
};

// The operator that starts with byte `c` followed by `next`, and its length; End for none.
std::pair<TokenKind, size_t> OperatorAt(uint8_t c, uint8_t next) {
  for (const TwoByteOperator& op : kTwoByteOperators) {
    if (c == static_cast<uint8_t>(op.first) && next == static_cast<uint8_t>(op.second))
      return {op.kind, 2};
  }
  for (const OneByteOperator& op : kOneByteOperators) {
    if (c == static_cast<uint8_t>(op.byte)) return {op.kind, 1};
  }
  // No table entry has the kind End, so callers can take it as "no operator here".
  return {TokenKind::End, 1};
}

bool IsSpace(uint8_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

// The gaps at 0xD7 and 0xF7 are the multiplication and division signs. As bytes are judged singly,
// a UTF-8 `é` outside a text literal is a letter (0xC3) followed by a non-letter (0xA9).
bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// The byte as a character literal in single quotes: the character whose code is the byte,
// escaped when it is not printable. strfmt's %q quotes texts, not characters, so this is ours.
std::string QuoteByte(uint8_t c) {
  switch (c) {
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\x{:02x}'", c);
  // U+0080 to U+009F are control characters and U+00AD (soft hyphen) is a format character.
  if ((c >= 0x80 && c <= 0x9F) || c == 0xAD) return fmt::format("'\\u{:04x}'", c);
  std::string out = "'";
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    // Codes from 0x80 up need two bytes in UTF-8: 0xD7 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x17 =
    // 0x97.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  out.push_back('\'');
  return out;
}

}  // namespace

bool IsAssignmentToken(TokenKind kind) {
  return kind == TokenKind::Assign || kind == TokenKind::UpdateAssign ||
         kind == TokenKind::AddAssign || kind == TokenKind::SubtractAssign ||
         kind == TokenKind::MultiplyAssign;
}

bool IsIdentifierStart(uint8_t byte) {
  return byte == '_' || IsLetter(byte);
}

// A minus may continue a name but not start one, so `a-1` is a single name and subtraction needs a
// blank before the minus.
bool IsIdentifierPart(uint8_t byte) {
  return byte == '_' || byte == '-' || IsLetter(byte) || IsDigit(byte);
}

Result<ScannedString> ScanOverrideString(std::string_view text, size_t quote) {
  size_t i = quote + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      // Skips the escaped byte too, so that `\"` does not close the literal. A backslash at the
      // very end moves the offset past the text, which ends the loop and gives the error below.
      i += 2;
      continue;
    }
    if (text[i] == '"') {
      return ScannedString{std::string(text.substr(quote + 1, i - quote - 1)), i + 1};
    }
    ++i;
  }
  return Errorf("unterminated string at column %d", quote + 1);
}

size_t ScanOverrideNumber(std::string_view text, size_t start) {
  size_t i = start;
  // The prefix is taken even when no hex digit follows, so `0x` becomes a number token of two
  // bytes.
  if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0)
      ++i;
    return i;
  }
  while (i < text.size() && IsDigit(static_cast<uint8_t>(text[i])))
    ++i;
  // One dot at most, with or without digits after it: `1.2.3` gives `1.2`, a dot and `3`.
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(static_cast<uint8_t>(text[i])))
      ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && IsDigit(static_cast<uint8_t>(text[i])))
      ++i;
  }
  return i;
}

Result<std::string> DecodeOverrideString(std::string_view raw, size_t base) {
  std::string out;
  // The result never outgrows `raw`, since a pair of bytes gives one or two.
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 1 >= raw.size()) return Errorf("invalid string escape at column %d", base + i);
    // Consuming both bytes of the pair keeps an escaped backslash from starting another escape:
    // two backslashes and an `n` give one backslash and an `n`, not a newline.
    const char next = raw[++i];
    switch (next) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
        break;
    }
  }
  return out;
}

Result<std::vector<Token>> LexOverrideExpr(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(16);
  auto add = [&tokens](TokenKind kind, std::string_view t, size_t pos) {
    tokens.push_back(Token{kind, std::string(t), pos});
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // Zero stands for the end of the text and matches no second operator byte.
    const uint8_t next = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    // A comment ends the whole expression, not just its line. A `#` inside a text literal never
    // gets here, because the literal is taken in one step.
    if (c == '#') break;
    if (c == '"') {
      Result<ScannedString> s = ScanOverrideString(text, i);
      if (!s) return s.error();
      tokens.push_back(Token{TokenKind::String, std::move(s->raw), i});
      i = s->end;
      continue;
    }
    if (IsDigit(c)) {
      const size_t end = ScanOverrideNumber(text, i);
      add(TokenKind::Number, text.substr(i, end - i), i);
      i = end;
      continue;
    }
    if (IsIdentifierStart(c)) {
      size_t end = i + 1;
      while (end < text.size() && IsIdentifierPart(static_cast<uint8_t>(text[end])))
        ++end;
      add(TokenKind::Identifier, text.substr(i, end - i), i);
      i = end;
      continue;
    }
    // Operators, longest first with one byte of lookahead.
    const auto [kind, length] = OperatorAt(c, next);
    if (kind == TokenKind::End) {
      return Errorf("unexpected %s at column %d", QuoteByte(c), i + 1);
    }
    add(kind, text.substr(i, length), i);
    i += length;
  }
  // The offset is the full length even when a comment stopped the loop early.
  tokens.push_back(Token{TokenKind::End, "", text.size()});
  return tokens;
}

}  // namespace tarsel::adapter::provider::override
