#include "app/lines/region_of.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <set>

#include "app/lines/region_keywords.h"

namespace nerovik::lines {
namespace {

TEST(RegionOfTest, NamesGiveTheRegionOfTheirLongestKeyword) {
  const std::vector<std::pair<std::string, std::string>> cases{
      // Chinese keywords are tried before the two-letter words: the US word loses.
      {"香港 US 01", "HK"},
      {"HK-01", "HK"},
      {"hk", "HK"},
      // "hk" inside a longer word is no region.
      {"thkx", ""},
      {"🇭🇰 Hong Kong 01", "HK"},
      // Both 美国 and 洛杉矶 say US.
      {"美国 洛杉矶 02", "US"},
      // "hong kong" (9) is longer than "san jose" (8).
      {"hong kong - san jose", "HK"},
      {"San Jose via Hong Kong", "HK"},
      {"Tokyo IEPL", "JP"},
      {"TOKYO", "JP"},
      {"台灣 03", "TW"},
      // 港 alone is a keyword of its own.
      {"港 02", "HK"},
      {"Germany 01", "DE"},
      // "de" as a word of its own only.
      {"node de 01", "DE"},
      {"node01", ""},
      {"US01", "US"},  // the words are the runs of letters: "us"
      {"", ""},
      {"1.5x 4K", ""},
  };
  for (const auto& [name, region] : cases)
    EXPECT_EQ(regionOf(name), region) << name;
}

TEST(RegionOfTest, EveryKeywordBelongsToOneRegionAndIsLowerCase) {
  std::map<std::string_view, std::string_view> owner;
  std::set<std::string_view> codes;
  for (const auto& region : regionKeywordTable()) {
    EXPECT_TRUE(codes.insert(region.code).second) << region.code;
    for (const auto keyword : region.keywords) {
      EXPECT_TRUE(owner.emplace(keyword, region.code).second)
          << keyword << " is in " << owner[keyword] << " and " << region.code;
      EXPECT_EQ(QString::fromUtf8(keyword.data(), static_cast<qsizetype>(keyword.size()))
                    .toLower()
                    .toStdString(),
                std::string(keyword));
    }
  }
  EXPECT_EQ(owner.size(), 407u);
  EXPECT_EQ(codes.size(), 69u);
}

TEST(RegionOfTest, CacheEmptiesOnlyWhenANewNameFindsItOverFull) {
  RegionCache cache;
  for (int i = 0; i < 4097; ++i)
    cache.regionFor("line " + std::to_string(i));
  EXPECT_EQ(cache.size(), 4097u);
  // A name already held does not empty it.
  EXPECT_EQ(cache.regionFor("line 7"), "");
  EXPECT_EQ(cache.size(), 4097u);
  EXPECT_EQ(cache.regionFor("Hong Kong 1"), "HK");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.regionFor("Hong Kong 1"), "HK");
}

}  // namespace
}  // namespace nerovik::lines
