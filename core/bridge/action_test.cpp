#include "bridge/action.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/send.h"

namespace tarsel::bridge {
namespace {

TEST(ActionTest, DecodesRequestLines) {
  struct Case {
    std::string line;
    bool valid;
  };
  const Case cases[] = {
      {R"({"id":"a1","method":"getIsInit","data":null})"
       "\n",
       true},
      {R"({"method":"getIsInit"})", true},
      {R"({"id":null,"method":"x","data":[1,{"a":2}]})", true},
      {R"({"id":1,"method":"getIsInit"})", false},
      {R"({"id":"a","method":true})", false},
      {"[]", false},
      {"", false},
      {"\n", false},
      {R"("text")", false},
      {R"({"id":"a")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DecodeAction(c.line).has_value(), c.valid);
  }
  std::optional<Action> a = DecodeAction(R"({"id":"a1","method":"m","data":"{\"k\":1}"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Id, "a1");
  EXPECT_EQ(a->Method, "m");
  EXPECT_EQ(a->Data, Json("{\"k\":1}"));
}

struct CapturingWriter : LineWriter {
  std::vector<std::string> lines;
  void WriteLine(std::string line) override { lines.push_back(std::move(line)); }
};

TEST(ActionTest, SendWritesOneLineAndReplacesBytesThatAreNotUtf8) {
  CapturingWriter writer;
  send(ActionResult{"a", "m", true, 0, 0});  // no connection yet: dropped
  SetBridgeConnection(&writer);
  send(ActionResult{"a", "m", Json::object({{"z", 1}, {"a", 2}}), -1, 0});
  send(ActionResult{"b", "m", std::string("ok\xff\xfe"), 0, 0});
  sendMessage(Message{"loaded", "provider-1"});
  // Data already written as JSON text goes out as it is.
  send(ActionResult{"c", "m", Json(), 0, 0, R"({"x":[1,"\u00e9"]})"});
  SetBridgeConnection(nullptr);
  ASSERT_EQ(writer.lines.size(), 4u);
  EXPECT_EQ(writer.lines[0], R"({"id":"a","method":"m","data":{"z":1,"a":2},"code":-1,"Port":0})"
                             "\n");
  EXPECT_EQ(writer.lines[1],
            "{\"id\":\"b\",\"method\":\"m\",\"data\":\"ok\xef\xbf\xbd\xef\xbf\xbd\",\"code\":0,"
            "\"Port\":0}\n");
  EXPECT_EQ(
      writer.lines[2],
      R"({"id":"","method":"message","data":{"type":"loaded","data":"provider-1"},"code":0,"Port":0})"
      "\n");
  EXPECT_EQ(writer.lines[3],
            R"({"id":"c","method":"m","data":{"x":[1,"\u00e9"]},"code":0,"Port":0})"
            "\n");
}

}  // namespace
}  // namespace tarsel::bridge
