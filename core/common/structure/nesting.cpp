#include "common/structure/nesting.h"

#include <optional>
#include <vector>

namespace tarsel::common::structure {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsToken(std::string_view text, size_t i) {
  return i >= text.size() || IsSpace(text[i]);
}

}  // namespace

Error CheckNesting(std::string_view text, int limit) {
  static const Error too_deep = Error::New("document nests too deeply");
  const size_t n = text.size();
  // Indentation columns of the block levels open at the current line.
  std::vector<size_t> indents;
  int flow = 0;               // open "[" and "{"
  int compact = 0;            // "- " and "? " indicators on the current line
  int block = 0;              // the block levels of the current line, estimated from `indents`
  char quote = 0;             // the quote of the string being read, if any
  bool at_node_start = true;  // the next character may open a collection or a string
  size_t line_indent = 0;
  std::optional<size_t> block_scalar_parent;  // lines indented deeper belong to a "|" or ">" text

  auto too_deep_now = [&] { return block + 2 * compact + flow > limit; };

  size_t i = 0;
  bool line_start = true;
  while (i < n) {
    if (line_start) {
      line_start = false;
      size_t col = 0;
      while (i < n && text[i] == ' ') {
        ++i;
        ++col;
      }
      if (i >= n) break;
      const bool blank = text[i] == '\n' || text[i] == '\r' || text[i] == '#';
      if (quote == 0 && block_scalar_parent) {
        if (blank || col > *block_scalar_parent) {
          while (i < n && text[i] != '\n')
            ++i;
          ++i;  // the line's end
          line_start = true;
          continue;
        }
        block_scalar_parent.reset();
      }
      if (quote == 0 && flow == 0 && !blank) {
        while (!indents.empty() && indents.back() >= col)
          indents.pop_back();
        indents.push_back(col);
        // A mapping and a sequence may share one indentation, hence two levels per step.
        block = 2 * static_cast<int>(indents.size()) - 1;
        compact = 0;
        line_indent = col;
        at_node_start = true;
        if (too_deep_now()) return too_deep;
      }
    }

    const char c = text[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (quote == '"') {
      if (c == '\\') {
        i += 2;
      } else {
        if (c == '"') quote = 0;
        ++i;
      }
      continue;
    }
    if (quote == '\'') {
      if (c == '\'' && i + 1 < n && text[i + 1] == '\'') {
        i += 2;
      } else {
        if (c == '\'') quote = 0;
        ++i;
      }
      continue;
    }
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    if (c == '#' && (i == 0 || IsSpace(text[i - 1]))) {
      while (i < n && text[i] != '\n')
        ++i;
      continue;
    }
    if (at_node_start) {
      if (c == '[' || c == '{') {
        ++flow;
        if (too_deep_now()) return too_deep;
        ++i;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        at_node_start = false;
        ++i;
        continue;
      }
      if (flow == 0 && (c == '-' || c == '?') && EndsToken(text, i + 1)) {
        ++compact;
        if (too_deep_now()) return too_deep;
        ++i;
        continue;
      }
      if (flow == 0 && (c == '|' || c == '>')) {
        block_scalar_parent = line_indent;
        while (i < n && text[i] != '\n')
          ++i;
        continue;
      }
      if (c == '&' || c == '!') {  // an anchor or a tag: the node follows
        while (!EndsToken(text, i))
          ++i;
        continue;
      }
    }
    ++i;
    if (c == ']' || c == '}') {
      if (flow > 0) --flow;
      at_node_start = false;
    } else if (flow > 0 && (c == ',' || c == ':')) {
      at_node_start = true;
    } else if (c == ':' && EndsToken(text, i)) {
      at_node_start = true;
    } else {
      at_node_start = false;
    }
  }
  return {};
}

}  // namespace tarsel::common::structure
