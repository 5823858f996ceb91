/*
 * Guesses a line's region from the words in its name. Longer or non-ASCII keywords are searched
 * for anywhere in the name first; only if none fits are two-letter ones compared with whole words.
 * RegionCache keeps the answers, so a repeated name skips the search.
 */
#include "app/lines/region_of.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/lines/region_keywords.h"

namespace nerovik::lines {
namespace {

struct Keyword {
  QString word;
  std::string code;
  bool shortLatin = false;  // two characters or fewer, all ASCII: matched as whole words only
};

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The table flattened, longest keyword first; keywords of one length keep the table's order.
const std::vector<Keyword>& keywordsLongestFirst() {
  static const std::vector<Keyword> sorted = [] {
    std::vector<Keyword> all;
    for (const auto& region : regionKeywordTable())
      for (const auto keyword : region.keywords) {
        QString word = QString::fromUtf8(keyword.data(), static_cast<qsizetype>(keyword.size()));
        const bool shortLatin = word.size() <= 2 && isAscii(word);
        all.push_back({std::move(word), std::string(region.code), shortLatin});
      }
    // A longer keyword must come before a shorter one it contains, or the shorter one would win.
    // The stable sort leaves ties to the table's order.
    std::stable_sort(all.begin(), all.end(), [](const Keyword& a, const Keyword& b) {
      return a.word.size() > b.word.size();
    });
    return all;
  }();
  return sorted;
}

}  // namespace

std::string regionOf(const std::string& lineName) {
  const QString low = QString::fromStdString(lineName).toLower();
  const auto& keywords = keywordsLongestFirst();
  for (const auto& keyword : keywords)
    if (!keyword.shortLatin && low.contains(keyword.word)) return keyword.code;

  // Digits and signs separate words, so "HK-01" yields "hk", while "austria" stays whole and does
  // not count as "us".
  static const QRegularExpression notLetters(QStringLiteral("[^a-z]+"));
  const QStringList words = low.split(notLetters, Qt::SkipEmptyParts);
  if (words.isEmpty()) return {};
  for (const auto& keyword : keywords)
    if (keyword.shortLatin && keyword.word.size() == 2 && words.contains(keyword.word))
      return keyword.code;
  return {};
}

// An unknown name may empty the cache before it is added, which ends the life of references
// returned earlier; copy a result that must last.
const std::string& RegionCache::regionFor(const std::string& lineName) {
  if (auto found = regions_.find(lineName); found != regions_.end()) return found->second;
  if (regions_.size() > kMostNames) regions_.clear();
  return regions_.emplace(lineName, regionOf(lineName)).first->second;
}

RegionCache& regionCache() {
  static RegionCache cache;
  return cache;
}

}  // namespace nerovik::lines
