#include "common/structure/simple_yaml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "common/structure/core_schema.h"
#include "common/structure/nesting.h"

namespace tarsel::common::structure {

namespace {

constexpr size_t kAnyIndent = std::numeric_limits<size_t>::max();
// yaml-cpp refuses a key whose ":" stands more than 1024 characters after its start; longer
// keys than this are left to it.
constexpr size_t kMaxKeyLength = 512;

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether a plain scalar may start with `c` (followed by `next`, '\0' at the line's end). The
// indicators, "<" (the merge key "<<") and "-" not followed by a letter, digit or "." are left
// to yaml-cpp.
bool PlainStart(char c, char next) {
  if (IsAlnum(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  switch (c) {
    case '$':
    case '(':
    case ')':
    case '+':
    case '.':
    case '/':
    case ';':
    case '=':
    case '\\':
    case '^':
    case '_':
    case '~':
      return true;
    case '-':
      return IsAlnum(next) || next == '.';
    default:
      return false;
  }
}

// Bytes yaml-cpp may read otherwise than as plain UTF-8 text on lines broken by "\n" or "\r\n":
// control characters (tabs too), a byte-order mark or UTF-16/32 opening, lone "\r", and the
// Unicode line breaks.
bool OnlyPlainBytes(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first == 0xEF || first == 0xFE || first == 0xFF) return false;
  }
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) continue;
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') continue;
    if (c < 0x80) return false;  // other control characters and DEL
    const auto next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < n ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c == 0xC2 && next == 0x85) return false;
    if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) return false;
    if (c == 0xEF && next == 0xBB && third == 0xBF) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A recursive descent over lines. Every function returns false to decline the document; a
// node's function returns with the reader on the next content line after the node (or at the
// end). Recursion is bounded by kMaxDepth.
class SimpleYamlReader {
 public:
  explicit SimpleYamlReader(std::string_view text)
      : text_(text), budget_(std::max(kMinNodeBudget, text.size() * kNodesPerByte)) {}

  std::optional<Value> Read() {
    if (!OnlyPlainBytes(text_)) return std::nullopt;
    if (!Advance(kAnyIndent)) return std::nullopt;
    if (!has_line_) return Value();  // an empty document is null
    Value root;
    if (!BlockCollection(indent_, 0, root)) return std::nullopt;
    if (has_line_) return std::nullopt;  // a line left of the root's column
    return root;
  }

 private:
  enum class Stop { LineEnd, Indicator, Comment };

  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < end_ ? text_[pos_ + ahead] : '\0';  // NUL bytes are declined
  }
  bool AtLineEnd() const { return pos_ >= end_; }
  bool AtComment() const { return Peek() == '#'; }
  void SkipSpaces() {
    while (pos_ < end_ && text_[pos_] == ' ')
      ++pos_;
  }
  bool AtBlockEntry() const { return Peek() == '-' && (Peek(1) == ' ' || Peek(1) == '\0'); }

  bool Spend() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }

  // Moves to the next line with content, past blank and comment lines. After a scalar, yaml-cpp
  // may read a comment indented deeper than `comment_limit` as the scalar's next line: declined.
  bool Advance(size_t comment_limit) {
    while (next_ < text_.size()) {
      const size_t start = next_;
      const size_t newline = text_.find('\n', start);
      size_t end = newline == std::string_view::npos ? text_.size() : newline;
      next_ = newline == std::string_view::npos ? text_.size() : newline + 1;
      if (end > start && text_[end - 1] == '\r') --end;
      size_t first = start;
      while (first < end && text_[first] == ' ')
        ++first;
      if (first == end) continue;
      if (text_[first] == '#') {
        if (first - start > comment_limit) return false;
        continue;
      }
      // Document markers and directives.
      if (first == start && (text_.substr(start, 3) == "---" || text_.substr(start, 3) == "..."))
        return false;
      line_start_ = start;
      pos_ = first;
      end_ = end;
      indent_ = first - start;
      has_line_ = true;
      return true;
    }
    has_line_ = false;
    pos_ = end_ = text_.size();
    return true;
  }

  // After a node on its line only spaces and a comment may follow.
  bool EndOfLine() {
    const size_t before = pos_;
    SkipSpaces();
    return AtLineEnd() || (AtComment() && pos_ > before);
  }

  // The node whose first line is the current one, at column `indent`.
  bool BlockCollection(size_t indent, int depth, Value& out) {
    if (AtBlockEntry()) return BlockSequence(indent, depth, out);
    Value key;
    bool is_key = false;
    if (!Key(key, is_key) || !is_key) return false;
    return BlockMapping(indent, depth, std::move(key), out);
  }

  bool BlockSequence(size_t indent, int depth, Value& out) {
    if (depth >= kMaxDepth || !Spend()) return false;
    Value::List items;
    for (;;) {
      ++pos_;  // the "-"
      SkipSpaces();
      Value item;
      if (AtLineEnd() || AtComment()) {
        if (!Advance(kAnyIndent)) return false;
        if (has_line_ && indent_ > indent) {
          if (!BlockCollection(indent_, depth + 1, item)) return false;
        } else if (!Spend()) {
          return false;
        }
      } else if (!CompactNode(indent, depth + 1, item)) {
        return false;
      }
      items.push_back(std::move(item));
      if (!has_line_ || indent_ < indent) break;
      if (indent_ > indent) return false;
      if (!AtBlockEntry()) break;  // the mapping holding this sequence goes on
    }
    out = Value::MakeList(std::move(items));
    return true;
  }

  // An entry's node on the line of its "- ": a mapping whose keys stand at this column, or a
  // scalar or flow collection.
  bool CompactNode(size_t sequence_indent, int depth, Value& out) {
    if (AtBlockEntry()) return false;
    const size_t column = pos_ - line_start_;
    const size_t start = pos_;
    Value key;
    bool is_key = false;
    if (!Key(key, is_key)) return false;
    if (is_key) return BlockMapping(column, depth, std::move(key), out);
    pos_ = start;
    if (!InlineNode(depth, out) || !EndOfLine()) return false;
    return Advance(sequence_indent);
  }

  // The reader stands past the ':' of the mapping's first key.
  bool BlockMapping(size_t indent, int depth, Value first_key, Value& out) {
    if (depth >= kMaxDepth || !Spend()) return false;
    Value::Map entries;
    Value key = std::move(first_key);
    for (;;) {
      Value value;
      if (!MappingValue(indent, depth, value)) return false;
      entries.push_back(MapEntry{std::move(key), std::move(value)});
      if (!has_line_ || indent_ < indent) break;
      if (indent_ > indent) return false;
      bool is_key = false;
      if (!Key(key, is_key) || !is_key) return false;
    }
    out = Value::MakeMap(std::move(entries));
    return true;
  }

  bool MappingValue(size_t indent, int depth, Value& out) {
    SkipSpaces();
    if (AtLineEnd() || AtComment()) {
      if (!Advance(kAnyIndent)) return false;
      // A sequence may stand at its key's column.
      if (has_line_ && (indent_ > indent || (indent_ == indent && AtBlockEntry())))
        return BlockCollection(indent_, depth + 1, out);
      return Spend();  // null
    }
    if (AtBlockEntry()) return false;
    if (!InlineNode(depth + 1, out) || !EndOfLine()) return false;
    return Advance(indent);
  }

  // A block mapping's key: a one-line scalar followed by ": " or ":" at the line's end. When the
  // text there is no key, `is_key` is false and the reader is left anywhere on the line.
  bool Key(Value& key, bool& is_key) {
    is_key = false;
    const size_t start = pos_;
    const char c = Peek();
    if (c == '"' || c == '\'') {
      std::string text;
      if (!Quoted(text)) return false;
      if (Peek() != ':' || (Peek(1) != ' ' && Peek(1) != '\0')) return true;
      if (pos_ - start > kMaxKeyLength) return false;
      ++pos_;
      key = Value::String(std::move(text));
      is_key = true;
      return Spend();
    }
    if (!PlainStart(c, Peek(1))) return true;
    size_t end = 0;
    const Stop stop = ScanBlockPlain(end);
    if (stop != Stop::Indicator) return true;
    if (stop_at_ - start > kMaxKeyLength) return false;
    key = CoreSchemaScalar(text_.substr(pos_, end - pos_));
    pos_ = stop_at_ + 1;
    is_key = true;
    return Spend();
  }

  // A plain scalar in block context: it ends at ": ", at a ":" ending the line, at " #" or at
  // the line's end. Sets `end` past its last non-space character and `stop_at_` to what ended it.
  Stop ScanBlockPlain(size_t& end) {
    size_t i = pos_;
    Stop stop = Stop::LineEnd;
    for (; i < end_; ++i) {
      const char c = text_[i];
      if (c == ':' && (i + 1 == end_ || text_[i + 1] == ' ')) {
        stop = Stop::Indicator;
        break;
      }
      if (c == '#' && text_[i - 1] == ' ') {
        stop = Stop::Comment;
        break;
      }
    }
    stop_at_ = i;
    while (i > pos_ && text_[i - 1] == ' ')
      --i;
    end = i;
    return stop;
  }

  // A flow collection or a quoted scalar, which read the same in block and flow context: whether
  // it was read, or nothing when the node is neither.
  std::optional<bool> CollectionOrQuoted(int depth, Value& out) {
    const char c = Peek();
    if (c == '[' || c == '{') return FlowCollection(depth, out);
    if (c != '"' && c != '\'') return std::nullopt;
    std::string text;
    if (!Quoted(text)) return false;
    out = Value::String(std::move(text));
    return Spend();
  }

  // A scalar or flow collection on the current line, in block context.
  bool InlineNode(int depth, Value& out) {
    if (std::optional<bool> read = CollectionOrQuoted(depth, out)) return *read;
    const char c = Peek();
    if (!PlainStart(c, Peek(1))) return false;
    size_t end = 0;
    if (ScanBlockPlain(end) == Stop::Indicator) return false;  // "a: b: c"
    out = CoreSchemaScalar(text_.substr(pos_, end - pos_));
    pos_ = end;
    return Spend();
  }

  bool FlowCollection(int depth, Value& out) {
    if (depth >= kMaxDepth || !Spend()) return false;
    const bool map = Peek() == '{';
    const char close = map ? '}' : ']';
    ++pos_;
    SkipSpaces();
    Value::List items;
    Value::Map entries;
    if (Peek() == close) {
      ++pos_;
      out = map ? Value::MakeMap() : Value::MakeList();
      return true;
    }
    for (;;) {
      if (map) {
        Value key;
        if (!FlowKey(key)) return false;
        SkipSpaces();
        if (Peek() == ',' || Peek() == '}') return false;  // an empty value
        Value value;
        if (!FlowNode(depth + 1, value)) return false;
        entries.push_back(MapEntry{std::move(key), std::move(value)});
      } else {
        Value item;
        if (!FlowNode(depth + 1, item)) return false;
        items.push_back(std::move(item));
      }
      SkipSpaces();
      if (Peek() == close) {
        ++pos_;
        break;
      }
      if (Peek() != ',') return false;  // a pair in a sequence, the line's end, ...
      ++pos_;
      SkipSpaces();
      if (Peek() == close) return false;  // a trailing ","
    }
    out = map ? Value::MakeMap(std::move(entries)) : Value::MakeList(std::move(items));
    return true;
  }

  // A flow mapping's key, followed by ": ".
  bool FlowKey(Value& key) {
    const size_t start = pos_;
    const char c = Peek();
    if (c == '"' || c == '\'') {
      std::string text;
      if (!Quoted(text)) return false;
      key = Value::String(std::move(text));
    } else {
      size_t end = 0;
      if (!PlainStart(c, Peek(1)) || !ScanFlowPlain(end)) return false;
      key = CoreSchemaScalar(text_.substr(pos_, end - pos_));
      pos_ = stop_at_;
    }
    if (Peek() != ':' || Peek(1) != ' ' || pos_ - start > kMaxKeyLength) return false;
    ++pos_;
    return Spend();
  }

  bool FlowNode(int depth, Value& out) {
    if (std::optional<bool> read = CollectionOrQuoted(depth, out)) return *read;
    const char c = Peek();
    size_t end = 0;
    if (!PlainStart(c, Peek(1)) || !ScanFlowPlain(end)) return false;
    out = CoreSchemaScalar(text_.substr(pos_, end - pos_));
    pos_ = stop_at_;
    return Spend();
  }

  // A plain scalar in flow context, ended by ",", "]", "}" or a ":" before a space or one of
  // those. Declined when the line ends first, at a comment and at "?", "[" or "{".
  bool ScanFlowPlain(size_t& end) {
    size_t i = pos_;
    for (;; ++i) {
      if (i == end_) return false;
      const char c = text_[i];
      if (c == ',' || c == ']' || c == '}') break;
      if (c == '?' || c == '[' || c == '{') return false;
      if (c == '#' && text_[i - 1] == ' ') return false;
      if (c == ':') {
        const char after = i + 1 < end_ ? text_[i + 1] : '\0';
        if (after == ' ' || after == ',' || after == ']' || after == '}' || after == '\0') break;
      }
    }
    stop_at_ = i;
    while (i > pos_ && text_[i - 1] == ' ')
      --i;
    end = i;
    return true;
  }

  // A quoted scalar closed on its line; the reader moves past the closing quote.
  bool Quoted(std::string& out) {
    const char quote = Peek();
    size_t i = pos_ + 1;
    for (;;) {
      size_t run = i;
      while (run < end_ && text_[run] != quote && (quote == '\'' || text_[run] != '\\'))
        ++run;
      out.append(text_.data() + i, run - i);
      if (run >= end_) return false;  // goes on to the next line
      i = run + 1;
      if (quote == '\'') {
        if (i < end_ && text_[i] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        break;
      }
      if (text_[run] == '"') break;
      if (i >= end_ || !Escape(i, out)) return false;
    }
    pos_ = i;
    return true;
  }

  // The escape after a backslash at `i - 1`; moves `i` past it.
  bool Escape(size_t& i, std::string& out) {
    const char e = text_[i++];
    switch (e) {
      case '\\':
      case '"':
      case '/':
      case ' ':
        out += e;
        return true;
      case 'n':
        out += '\n';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'a':
        out += '\a';
        return true;
      case 'v':
        out += '\v';
        return true;
      case 'e':
        out += '\x1B';
        return true;
      case 'x':
        return HexEscape(i, 2, out);
      case 'u':
        return HexEscape(i, 4, out);
      case 'U':
        return HexEscape(i, 8, out);
      default:
        return false;
    }
  }

  bool HexEscape(size_t& i, size_t digits, std::string& out) {
    if (end_ - i < digits) return false;
    uint32_t code = 0;
    for (size_t k = 0; k < digits; ++k) {
      const char c = text_[i + k];
      uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      if (code > 0x10FFFF) return false;
      code = code * 16 + d;
    }
    // yaml-cpp refuses surrogates and code points past Unicode; NUL is left to it too.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += digits;
    AppendUtf8(out, code);
    return true;
  }

  std::string_view text_;
  size_t budget_;
  size_t next_ = 0;        // the start of the line after the current one
  size_t line_start_ = 0;  // the current line
  size_t pos_ = 0;         // the reader on the current line
  size_t end_ = 0;         // the current line's end, before its "\r\n" or "\n"
  size_t indent_ = 0;      // the column of the current line's first character
  bool has_line_ = false;  // false at the end of the text
  size_t stop_at_ = 0;     // where the last scanned plain scalar ended
};

}  // namespace

std::optional<Value> ReadSimpleYAML(std::string_view text) {
  return SimpleYamlReader(text).Read();
}

}  // namespace tarsel::common::structure
