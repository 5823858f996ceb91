#include "app/shell/word_masker.h"

#include <algorithm>
#include <deque>
#include <tuple>

namespace nerovik::shell {

WordMasker::WordMasker(const QStringList& words) {
  nodes_.emplace_back();
  for (const QString& word : words) {
    if (word.isEmpty()) continue;
    std::int32_t node = 0;
    for (QChar c : word) {
      const std::int32_t existing = child(node, c.unicode());
      node = existing >= 0 ? existing : addChild(node, c.unicode());
    }
    if (nodes_[node].word >= 0) continue;  // the same word twice
    nodes_[node].word = static_cast<std::int32_t>(wordLengths_.size());
    wordLengths_.push_back(static_cast<std::int32_t>(word.size()));
  }
  linkFailures();
}

std::int32_t WordMasker::child(std::int32_t node, char16_t c) const {
  const auto& next = nodes_[node].next;
  auto it = std::lower_bound(next.begin(), next.end(), c,
                             [](const auto& edge, char16_t value) { return edge.first < value; });
  return it != next.end() && it->first == c ? it->second : -1;
}

std::int32_t WordMasker::addChild(std::int32_t node, char16_t c) {
  const auto id = static_cast<std::int32_t>(nodes_.size());
  nodes_.emplace_back();
  auto& next = nodes_[node].next;
  auto it = std::lower_bound(next.begin(), next.end(), c,
                             [](const auto& edge, char16_t value) { return edge.first < value; });
  next.insert(it, {c, id});
  return id;
}

// Breadth first, so a node's fail target (a shorter suffix) is linked before the node.
void WordMasker::linkFailures() {
  std::deque<std::int32_t> queue;
  for (const auto& edge : nodes_[0].next)
    queue.push_back(edge.second);
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [c, target] : nodes_[node].next) {
      std::int32_t fail = nodes_[node].fail;
      std::int32_t next = child(fail, c);
      while (next < 0 && fail != 0) {
        fail = nodes_[fail].fail;
        next = child(fail, c);
      }
      nodes_[target].fail = next >= 0 && next != target ? next : 0;
      const Node& failNode = nodes_[nodes_[target].fail];
      nodes_[target].outputLink = failNode.word >= 0 ? nodes_[target].fail : failNode.outputLink;
      queue.push_back(target);
    }
  }
}

QString WordMasker::mask(const QString& text) const {
  if (empty() || text.isEmpty()) return text;

  // Every occurrence: (length, word, start).
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> found;
  std::int32_t node = 0;
  for (std::int32_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    std::int32_t next = child(node, c);
    while (next < 0 && node != 0) {
      node = nodes_[node].fail;
      next = child(node, c);
    }
    node = next >= 0 ? next : 0;
    for (std::int32_t out = nodes_[node].word >= 0 ? node : nodes_[node].outputLink; out >= 0;
         out = nodes_[out].outputLink) {
      const std::int32_t length = wordLengths_[nodes_[out].word];
      found.emplace_back(length, nodes_[out].word, i + 1 - length);
    }
  }
  if (found.empty()) return text;

  // Longest words first, each word's occurrences left to right; an occurrence that overlaps
  // one already taken was gone by the time its word came up.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
  });
  std::vector<bool> covered(text.size(), false);
  std::vector<std::pair<std::int32_t, std::int32_t>> taken;  // start, length
  for (const auto& [length, word, start] : found) {
    (void)word;
    const auto first = covered.begin() + start;
    if (std::find(first, first + length, true) != first + length) continue;
    std::fill(first, first + length, true);
    taken.emplace_back(start, length);
  }
  std::sort(taken.begin(), taken.end());

  QString masked;
  masked.reserve(text.size());
  std::int32_t copied = 0;
  for (const auto& [start, length] : taken) {
    masked.append(QStringView(text).mid(copied, start - copied));
    masked.append(QLatin1String("***"));
    copied = start + length;
  }
  masked.append(QStringView(text).mid(copied));
  return masked;
}

}  // namespace nerovik::shell
