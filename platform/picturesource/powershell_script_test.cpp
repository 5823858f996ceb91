// The PowerShell side of the Windows picture source, checked where it is pure.
#include "platform/picturesource/powershell_script.h"

#include <gtest/gtest.h>

namespace nerovik::platform::picturesource {
namespace {

TEST(PowerShellScriptTest, EncodesUtf16LittleEndianBase64) {
  struct Case {
    const char* script;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQA="},
      {"ab", "YQBiAA=="},
      {"\xe5\x9b\xbe", "/lY="},          // U+56FE, one code unit
      {"\xf0\x9f\x98\x80", "PdgA3g=="},  // U+1F600, a surrogate pair
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncodePowerShellCommand(c.script), c.encoded) << c.script;
}

TEST(PowerShellScriptTest, QuotingAndArguments) {
  EXPECT_EQ(PowerShellSingleQuoted("C:\\Temp\\nv_paste1\\paste-1.png"),
            "'C:\\Temp\\nv_paste1\\paste-1.png'");
  EXPECT_EQ(PowerShellSingleQuoted("C:\\O'Brien\\x.png"), "'C:\\O''Brien\\x.png'");
  EXPECT_NE(ClipboardScript("C:\\O'Brien\\x.png").find("$target = 'C:\\O''Brien\\x.png'"),
            std::string::npos);
  EXPECT_EQ(PowerShellArguments("QQA="),
            (std::vector<std::string>{"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass",
                                      "-WindowStyle", "Hidden", "-EncodedCommand", "QQA="}));
}

TEST(PowerShellScriptTest, OutputLinesAndClipboardAnswers) {
  EXPECT_EQ(FirstOutputLine("\r\n  \r\n C:\\a b.png \r\nmore"), "C:\\a b.png");
  EXPECT_FALSE(FirstOutputLine(" \r\n\t\n"));
  EXPECT_FALSE(FirstOutputLine(""));

  struct Case {
    std::optional<std::string> line;
    ClipboardPicture::Kind kind;
    const char* path;
  };
  const Case cases[] = {
      {"image", ClipboardPicture::Kind::image, ""},
      {"file: C:\\x.webp", ClipboardPicture::Kind::file, "C:\\x.webp"},
      {"file:", ClipboardPicture::Kind::nothing, ""},
      {"images", ClipboardPicture::Kind::nothing, ""},
      {std::nullopt, ClipboardPicture::Kind::nothing, ""},
  };
  for (const auto& c : cases) {
    const ClipboardPicture answer = ClipboardAnswer(c.line);
    EXPECT_EQ(answer.kind, c.kind) << c.line.value_or("none");
    EXPECT_EQ(answer.path, c.path) << c.line.value_or("none");
  }
}

}  // namespace
}  // namespace nerovik::platform::picturesource
