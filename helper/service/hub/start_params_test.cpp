#include "helper/service/hub/start_params.h"

#include <gtest/gtest.h>

namespace helper::service::hub {
namespace {

TEST(ReadStartParamsTest, AcceptsTheObjectAndTheArrayForm) {
  struct Case {
    std::string body, path, arg;
    std::optional<std::string> token;
  } cases[] = {
      {R"({"path":"C:\\Nerovik\\NerovikCore.exe","arg":"47000"})", "C:\\Nerovik\\NerovikCore.exe",
       "47000", std::nullopt},
      {R"( {"arg":"1","path":"/p","other":{"path":1,"x":[1,{}]},"n":null} )", "/p", "1",
       std::nullopt},
      {R"(["/p","+80"])", "/p", "+80", std::nullopt},
      {R"({"path":"/p","arg":"80","token":"Ab-09_~"})", "/p", "80", "Ab-09_~"},
      {R"({"path":"\u00e9\u4e2d","arg":""})", "\xC3\xA9\xE4\xB8\xAD", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = ReadStartParams(c.body);
    ASSERT_TRUE(std::holds_alternative<StartParams>(read))
        << c.body << ": " << std::get<std::string>(read);
    const auto& p = std::get<StartParams>(read);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.arg, c.arg);
    EXPECT_EQ(p.token, c.token);
  }
}

TEST(ReadStartParamsTest, RefusesWithADescriptionOfTheFault) {
  struct Case {
    std::string body, fault;
  } cases[] = {
      {R"({"path":"/p"})", "missing field `arg`"},
      {R"({"arg":"80"})", "missing field `path`"},
      {R"({"path":"/p","arg":80})", "invalid type: integer `80`, expected a string"},
      {R"({"path":null,"arg":"80"})", "invalid type: null, expected a string"},
      {R"({"path":["/p"],"arg":"80"})", "invalid type: sequence, expected a string"},
      {R"({"path":"/p","arg":"80","path":"/q"})", "duplicate field `path`"},
      {R"({"path":"/p","arg":"80","x":1,"x":2})", "duplicate field `x`"},
      {R"(["/p"])", "invalid length 1, expected struct StartParams with 2 elements"},
      {R"([])", "invalid length 0, expected struct StartParams with 2 elements"},
      {R"(["/p","80","x"])", "trailing characters"},
      {R"(["/p",80])", "invalid type: integer `80`, expected a string"},
      {R"("/p")", "invalid type: string \"/p\", expected struct StartParams"},
      {R"(true)", "invalid type: boolean `true`, expected struct StartParams"},
      {R"({"path":"/p","arg":"80","token":"has space"})",
       "invalid value: string, expected a printable token of at most 256 characters"},
      {R"({"path":"/p","arg":"80","token":""})",
       "invalid value: string, expected a printable token of at most 256 characters"},
  };
  for (const auto& c : cases) {
    auto read = ReadStartParams(c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.body;
    EXPECT_EQ(std::get<std::string>(read), c.fault) << c.body;
  }
}

TEST(ReadStartParamsTest, SyntaxFaultsNameTheirPlace) {
  for (std::string body : {"", "{", R"({"path":"/p","arg":"80"} x)", R"({"path":"/p",})"}) {
    auto read = ReadStartParams(body);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << body;
    EXPECT_EQ(std::get<std::string>(read).rfind("parse error at line 1, column ", 0), 0u)
        << std::get<std::string>(read);
  }
}

}  // namespace
}  // namespace helper::service::hub
