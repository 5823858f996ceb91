#include "app/records/profile_labels.h"

#include <gtest/gtest.h>

namespace nerovik::records {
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

}  // namespace
}  // namespace nerovik::records
