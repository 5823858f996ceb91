#include "app/profiles/profile_labels.h"

#include <gtest/gtest.h>

#include "app/profiles/official_profile.h"
#include "app/runtime/manual_clock.h"

namespace nerovik::profiles {
namespace {

records::Profile Named(const std::string& id, std::optional<std::string> label) {
  records::Profile profile;
  profile.id = id;
  profile.label = std::move(label);
  return profile;
}

std::vector<std::optional<std::string>> Labels(const std::vector<records::Profile>& profiles) {
  std::vector<std::optional<std::string>> labels;
  for (const auto& p : profiles)
    labels.push_back(p.label);
  return labels;
}

TEST(NextCopyLabelTest, CountsUpTheNumberInParenthesesOrAppendsOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"Home", "Home(1)"},
      {"Home(1)", "Home(2)"},
      {"Home(9)", "Home(10)"},
      {"Home(99)", "Home(100)"},
      {"(7)", "(8)"},
      {"Home(0)", "Home(1)"},
      {"Home(09)", "Home(10)"},
      {"Home()", "Home()(1)"},
      {"Home(x)", "Home(x)(1)"},
      {"Home(1", "Home(1(1)"},
      {"Home1)", "Home1)(1)"},
      {"Home (2) ", "Home (2) (1)"},
      {"", "(1)"},
      {"线路(3)", "线路(4)"},
      // Longer than any integer: the count still goes up by one.
      {"a(99999999999999999999999)", "a(100000000000000000000000)"},
  };
  for (const auto& [text, next] : cases)
    EXPECT_EQ(nextCopyLabel(text), next) << text;
}

TEST(PutProfileTest, LabelsStayUniqueAmongOtherProfiles) {
  std::vector<records::Profile> list;
  list = withProfilePut(list, Named("a", "Home"));
  list = withProfilePut(list, Named("b", "Home"));
  list = withProfilePut(list, Named("c", "Home"));
  EXPECT_EQ(Labels(list), (std::vector<std::optional<std::string>>{"Home", "Home(1)", "Home(2)"}));

  // Replacing under an existing id keeps the place and the label, even the label it had.
  auto updating = Named("b", "Home(1)");
  updating.isUpdating = true;
  list = withProfilePut(list, updating);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[1].label, "Home(1)");
  EXPECT_FALSE(list[1].isUpdating);

  // Renaming "c" to a label used by "a" takes the next free copy label.
  list = withProfilePut(list, Named("c", "Home"));
  EXPECT_EQ(list[2].label, "Home(2)");
}

TEST(PutProfileTest, AProfileWithoutALabelKeepsNoneUnlessItsIdIsTaken) {
  std::vector<records::Profile> list{Named("a", "x9")};
  list = withProfilePut(list, Named("free", std::nullopt));
  EXPECT_EQ(list.back().label, std::nullopt);
  list = withProfilePut(list, Named("x9", std::nullopt));
  EXPECT_EQ(list.back().label, "x9(1)");
}

TEST(OfficialProfileTest, FoundByLabelFirstThenByAddress) {
  const auto byUrl = [](const std::string& id, const std::string& url) {
    auto p = Named(id, "other");
    p.url = url;
    return p;
  };
  struct Case {
    std::vector<records::Profile> profiles;
    std::optional<std::string> found;
  };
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
  runtime::ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'123'456));
  const auto profile = newOfficialProfile(kOfficialUrl, std::chrono::hours(24));
  EXPECT_EQ(profile.id, "1700000123456");
  EXPECT_EQ(profile.label, kOfficialLabel);
  EXPECT_TRUE(isOfficialProfile(profile));
  EXPECT_EQ(profile.autoUpdateDuration, std::chrono::hours(24));
  EXPECT_TRUE(profile.autoUpdate);
  EXPECT_FALSE(profile.lastUpdateDate);
  EXPECT_FALSE(isOfficialProfile(Named("x", kOfficialLabel)));
}

TEST(SubscriptionTokenTest, StoredAddressesLeaveTheTokenOutAndDownloadsPutItBack) {
  const std::pair<std::string, std::string> stripped[] = {
      {"https://s.example/api/v1/client/subscribe?token=abc",
       "https://s.example/api/v1/client/subscribe"},
      {"https://s.example/api/v1/client/subscribe?flag=clash&token=abc&x=1",
       "https://s.example/api/v1/client/subscribe?flag=clash&x=1"},
      {"https://s.example/api/v1/client/subscribe?token=a&token=b",
       "https://s.example/api/v1/client/subscribe"},
      {"https://s.example/sub?id=1", "https://s.example/sub?id=1"},
      {"official://subscribe", "official://subscribe"},
  };
  for (const auto& [url, stored] : stripped)
    EXPECT_EQ(withoutSubscriptionToken(url), stored);

  const std::string stored = "https://s.example/api/v1/client/subscribe?flag=clash";
  EXPECT_EQ(withSubscriptionToken(stored, "abc"),
            "https://s.example/api/v1/client/subscribe?flag=clash&token=abc");
  // An opaque token arrives as it is, whatever characters it holds.
  EXPECT_EQ(withSubscriptionToken(stored, "a+b&c=d"),
            "https://s.example/api/v1/client/subscribe?flag=clash&token=a%2Bb%26c%3Dd");
  EXPECT_EQ(withSubscriptionToken(stored, ""), stored);
  EXPECT_EQ(withoutSubscriptionToken(withSubscriptionToken(stored, "a+b&c=d")), stored);

  EXPECT_TRUE(isPanelSubscriptionUrl(stored));
  EXPECT_FALSE(isPanelSubscriptionUrl("https://s.example/sub?p=/api/v1/client/subscribe"));
}

}  // namespace
}  // namespace nerovik::profiles
