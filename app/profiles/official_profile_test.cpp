/*
 * Checks how the official profile is found and created, and that its address loses and regains the
 * token without other changes. The cases are tables of input and expected result, and the time
 * comes from a manual clock, so the id can be compared exactly.
 */
#include "app/profiles/official_profile.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::profiles {
namespace {

records::Profile Named(const std::string& id, std::optional<std::string> label) {
  records::Profile profile;
  profile.id = id;
  profile.label = std::move(label);
  return profile;
}

TEST(OfficialProfileTest, FoundByLabelFirstThenByAddress) {
  // These profiles carry the label "other", so a match can come from the address alone.
  const auto byUrl = [](const std::string& id, const std::string& url) {
    auto p = Named(id, "other");
    p.url = url;
    return p;
  };
  struct Case {
    std::vector<records::Profile> profiles;
    std::optional<std::string> found;
  };
  // The third case matches through the panel path although a query follows it. The last one puts
  // the official address before the labelled profile and still expects "b", which fails if both
  // tests are merged into one pass over the list.
  const Case cases[] = {
      {{}, std::nullopt},
      {{byUrl("a", "https://x.example/sub")}, std::nullopt},
      {{byUrl("a", "https://x.example/api/v1/client/subscribe?token=t")}, "a"},
      {{byUrl("a", "https://x.example/sub"), byUrl("b", kOfficialUrl)}, "b"},
      {{byUrl("a", kOfficialUrl), Named("b", kOfficialLabel)}, "b"},
  };
  for (const auto& c : cases) {
    const auto found = findOfficialProfile(c.profiles);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found);
  }
}

TEST(OfficialProfileTest, NewOfficialProfileIsNamedByTheClock) {
  // newOfficialProfile reads the app clock, so the id below is this clock's time in milliseconds,
  // written in decimal.
  runtime::ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'123'456));
  const auto profile = newOfficialProfile(kOfficialUrl, std::chrono::hours(24));
  EXPECT_EQ(profile.id, "1700000123456");
  EXPECT_EQ(profile.label, kOfficialLabel);
  EXPECT_TRUE(isOfficialProfile(profile));
  EXPECT_EQ(profile.autoUpdateDuration, std::chrono::hours(24));
  EXPECT_TRUE(profile.autoUpdate);
  EXPECT_FALSE(profile.lastUpdateDate);
  // The label does not make a profile official here: isOfficialProfile compares the address, and
  // this one has none.
  EXPECT_FALSE(isOfficialProfile(Named("x", kOfficialLabel)));
}

TEST(SubscriptionTokenTest, StoredAddressesLeaveTheTokenOutAndDownloadsPutItBack) {
  // Covers a token as the sole parameter, one between two others whose order must hold, a repeated
  // token, and two addresses without a token that must come back unchanged.
  const std::pair<std::string, std::string> stripped[] = {
      {"https://s.example/api/v1/client/subscribe?token=abc",
       "https://s.example/api/v1/client/subscribe"},
      {"https://s.example/api/v1/client/subscribe?flag=nvdesk&token=abc&x=1",
       "https://s.example/api/v1/client/subscribe?flag=nvdesk&x=1"},
      {"https://s.example/api/v1/client/subscribe?token=a&token=b",
       "https://s.example/api/v1/client/subscribe"},
      {"https://s.example/sub?id=1", "https://s.example/sub?id=1"},
      {"official://subscribe", "official://subscribe"},
  };
  for (const auto& [url, stored] : stripped)
    EXPECT_EQ(withoutSubscriptionToken(url), stored);

  const std::string stored = "https://s.example/api/v1/client/subscribe?flag=nvdesk";
  EXPECT_EQ(withSubscriptionToken(stored, "abc"),
            "https://s.example/api/v1/client/subscribe?flag=nvdesk&token=abc");
  // An opaque token arrives as it is, whatever characters it holds.
  EXPECT_EQ(withSubscriptionToken(stored, "a+b&c=d"),
            "https://s.example/api/v1/client/subscribe?flag=nvdesk&token=a%2Bb%26c%3Dd");
  EXPECT_EQ(withSubscriptionToken(stored, ""), stored);
  // Stripping undoes the insertion even for a token with reserved characters: had its "&" stayed
  // bare, "c=d" would survive as a parameter of its own.
  EXPECT_EQ(withoutSubscriptionToken(withSubscriptionToken(stored, "a+b&c=d")), stored);

  EXPECT_TRUE(isPanelSubscriptionUrl(stored));
  // The panel path stands in the query here, while the path proper is "/sub".
  EXPECT_FALSE(isPanelSubscriptionUrl("https://s.example/sub?p=/api/v1/client/subscribe"));
}

}  // namespace
}  // namespace nerovik::profiles
