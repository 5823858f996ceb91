#pragma once
// Writer: JSON text appended to a string value by value, for replies too large to build as a
// document first (the connection table lists thousands of records several times a second).
// Values come out byte for byte as nlohmann-json's compact dump() writes them (UTF-8 kept as
// it is), so a reply can move from a document to the writer without a client seeing a change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::common::jsontext {

struct Options {
  // "<", ">" and "&" inside strings become \u003c, \u003e and \u0026, so that the text is safe
  // to embed in an HTML page.
  bool escape_html = false;
  // Invalid UTF-8 in a string becomes U+FFFD; without it String throws nlohmann-json's
  // type_error, as dump() does.
  bool replace_invalid_utf8 = false;
};

// JSON text with "<", ">" and "&" written as \u003c, \u003e and \u0026 (outside strings JSON
// has none of them, so every one is inside a string).
std::string EscapeHTML(std::string_view json);

class Writer {
 public:
  explicit Writer(std::string& out, Options options = {}) : out_(out), options_(options) {}

  // Punctuation and object keys, written as they are: the caller's own constant text.
  Writer& Raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  Writer& String(std::string_view text);
  Writer& Int(int64_t value);
  Writer& Uint(uint64_t value);
  Writer& Null() { return Raw("null"); }
  // An array of strings.
  Writer& Strings(const std::vector<std::string>& list);

 private:
  // Appends text (a quoted string) with the HTML characters escaped when asked.
  void AppendQuoted(std::string_view quoted);

  std::string& out_;
  Options options_;
};

}  // namespace tarsel::common::jsontext
