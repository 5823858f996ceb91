#include "common/orderedmap/orderedmap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarsel::common::orderedmap {
namespace {

std::vector<std::string> Keys(const TextMap& m) {
  std::vector<std::string> keys;
  for (const auto& pair : m)
    keys.push_back(pair.Key);
  return keys;
}

TEST(OrderedMapTest, KeepsYamlAndJsonOrder) {
  Result<Value> yaml = structure::FromYAML("b: 1\na: [x, y]\nc: '<&>'\n");
  ASSERT_TRUE(yaml.ok());
  TextMap m;
  ASSERT_FALSE(m.UnmarshalYAML(*yaml));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(m.MarshalJSON(), R"({"b":1,"a":["x","y"],"c":"\u003c\u0026\u003e"})");
  EXPECT_EQ(m.MarshalYAML(), "b: 1\na:\n  - x\n  - y\nc: <&>");

  TextMap j;
  ASSERT_FALSE(j.UnmarshalJSON(R"({"z": 1, "y": 2, "z": 3})"));
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(*j.Get("z"), Value::Float(3));  // the later value, the first place
}

TEST(OrderedMapTest, ReadersKeepWhatIsThereAndRefuseOtherShapes) {
  TextMap m;
  EXPECT_EQ(m.MarshalJSON(), "null");
  EXPECT_EQ(m.MarshalYAML(), "null");
  m.Set("keep", Value::Int(1));
  ASSERT_FALSE(m.UnmarshalYAML(*structure::FromYAML("new: 2\nkeep: 3\n")));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"keep", "new"}));
  EXPECT_EQ(*m.Get("keep"), Value::Int(3));
  auto [old, existed] = m.Set("new", Value::Int(4));
  EXPECT_TRUE(existed);
  EXPECT_EQ(*old, Value::Int(2));

  EXPECT_EQ(m.UnmarshalYAML(*structure::FromYAML("- a\n- b\n")).text(),
            "pipeline must contain YAML mapping, has 2");
  EXPECT_EQ(m.UnmarshalJSON("[1]").text(), "expect JSON object open with '{'");
  TextMap empty;
  ASSERT_FALSE(empty.UnmarshalJSON("{}"));
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_EQ(empty.MarshalJSON(), "{}");
  EXPECT_TRUE(TextMap().UnmarshalJSON("{"));  // the reader's syntax error
  EXPECT_EQ(KeyNotFoundError(std::string("k")).text(), "missing key: k");
}

}  // namespace
}  // namespace tarsel::common::orderedmap
