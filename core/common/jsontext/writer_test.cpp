#include "common/jsontext/writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarsel::common::jsontext {
namespace {

// What a document with the same value dumps to, HTML characters escaped when asked.
std::string Dumped(const nlohmann::json& value, Options options) {
  std::string text =
      value.dump(-1, ' ', false,
                 options.replace_invalid_utf8 ? nlohmann::json::error_handler_t::replace
                                              : nlohmann::json::error_handler_t::strict);
  return options.escape_html ? EscapeHTML(text) : text;
}

TEST(JsonTextWriter, HtmlCharactersAreEscapedWhereverTheyStand) {
  EXPECT_EQ(EscapeHTML(R"({"a<b":"x && y >"})"), R"({"a\u003cb":"x \u0026\u0026 y \u003e"})");
  EXPECT_EQ(EscapeHTML("plain"), "plain");
}

TEST(JsonTextWriter, StringsAreWrittenAsADocumentDumpsThem) {
  const std::string texts[] = {
      "",
      "example.com",
      "a \"quoted\" \\ path",
      std::string("nul \0 inside", 12),
      "controls \b\f\n\r\t \x01\x1f and delete \x7f",
      "<script>a && b</script>",
      "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",  // UTF-8 kept as it is
      "bad \xff byte, cut \xe2\x82 sequence \xc3",  // invalid UTF-8
      "overlong \xc0\xaf and surrogate \xed\xa0\x80 <&>",
  };
  const Options option_sets[] = {{},
                                 {.escape_html = true, .replace_invalid_utf8 = true},
                                 {.escape_html = false, .replace_invalid_utf8 = true}};
  for (const Options& options : option_sets) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message()
                   << "text "
                   << nlohmann::json(text).dump(-1, ' ', true,
                                                nlohmann::json::error_handler_t::replace)
                   << " html " << options.escape_html);
      std::string out;
      Writer w(out, options);
      const nlohmann::json value = text;
      if (!options.replace_invalid_utf8) {
        std::string want;
        try {
          want = Dumped(value, options);
        } catch (const nlohmann::json::type_error&) {
          // Strict: the writer fails exactly where the document does.
          EXPECT_THROW(w.String(text), nlohmann::json::type_error);
          continue;
        }
        w.String(text);
        EXPECT_EQ(out, want);
        continue;
      }
      w.String(text);
      EXPECT_EQ(out, Dumped(value, options));
    }
  }
}

TEST(JsonTextWriter, NumbersListsAndNull) {
  std::string out;
  Writer w(out, {.escape_html = true});
  w.Raw("[").Int(INT64_MIN).Raw(",").Int(-1).Raw(",").Int(0).Raw(",").Uint(UINT64_MAX);
  w.Raw(",").Null().Raw(",").Strings({}).Raw(",").Strings({"DIRECT", "a<b", "\n"}).Raw("]");
  const nlohmann::json value = {
      INT64_MIN, -1, 0, UINT64_MAX, nullptr, nlohmann::json::array(), {"DIRECT", "a<b", "\n"}};
  EXPECT_EQ(out, Dumped(value, {.escape_html = true}));
}

}  // namespace
}  // namespace tarsel::common::jsontext
