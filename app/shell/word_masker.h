#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace nerovik::shell {

// Replaces every occurrence of a set of words by "***" in one pass over the text: an
// Aho-Corasick automaton (no Debian library offers one for UTF-16 text). Where occurrences
// overlap, the longer word wins, as if the words were replaced one by one, longest first.
// Matching is plain and case-sensitive. Immutable once built, so threads may share it.
class WordMasker {
 public:
  explicit WordMasker(const QStringList& words);

  bool empty() const { return wordLengths_.empty(); }
  QString mask(const QString& text) const;

 private:
  struct Node {
    // Sorted by character, searched by bisection.
    std::vector<std::pair<char16_t, std::int32_t>> next;
    std::int32_t fail = 0;
    // The word ending here (-1 for none) and the nearest node on the fail chain that ends one.
    std::int32_t word = -1;
    std::int32_t outputLink = -1;
  };

  std::int32_t child(std::int32_t node, char16_t c) const;
  std::int32_t addChild(std::int32_t node, char16_t c);
  void linkFailures();

  std::vector<Node> nodes_;
  std::vector<std::int32_t> wordLengths_;
};

}  // namespace nerovik::shell
