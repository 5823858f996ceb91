/*
 * Runs the reader on fixed byte strings and compares the joined log text, then checks the decoder
 * alone. The line cases run once with small reads and once with a large one, because the result
 * must not depend on where a read ends.
 */
#include "helper/service/core_stderr_reader.h"

#include <gtest/gtest.h>

#include "platform/process/fake_process.h"

namespace helper::service {
namespace {

using platform::process::FakeByteSource;

// Calls the reader directly instead of on a thread, so the log is complete when it returns and no
// polling is needed.
std::string Capture(std::string error_output, std::size_t chunk = 5) {
  auto logs = std::make_shared<CoreLogBuffer>();
  CoreStderrReader(std::make_unique<FakeByteSource>(std::move(error_output), chunk), logs);
  return logs->Joined();
}

TEST(CoreStderrReaderTest, SplitsLinesAsTheyAreStored) {
  struct Case {
    const char* name;
    std::string output;
    std::string joined;
  } cases[] = {
      {"nothing", "", ""},
      {"two lines", "a\nb\n", "a\n\nb\n"},
      {"crlf loses the cr, a middle cr stays", "x\r\ny\rz\n", "x\n\ny\rz\n"},
      {"empty line", "a\n\nb\n", "a\n\n\n\nb\n"},
      {"last line without newline", "a\nlast", "a\n\nlast\n"},
      {"lone cr at the end of the stream stays", "a\r", "a\r\n"},
      {"invalid utf-8 is replaced and reading goes on", "ok\nbad \xFF\xC3 end\nafter\n",
       "ok\n\nbad \xEF\xBF\xBD\xEF\xBF\xBD end\n\nafter\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Capture(c.output), c.joined) << c.name;
    EXPECT_EQ(Capture(c.output, 8192), c.joined) << c.name << " (one read)";
  }
}

TEST(CoreStderrReaderTest, KeepsTheLast100Lines) {
  std::string output;
  // One line more than the buffer's capacity of 100, so exactly the first is dropped.
  for (int i = 1; i <= 101; ++i)
    output += "line " + std::to_string(i) + "\n";
  std::string joined = Capture(output, 64);
  EXPECT_EQ(joined.rfind("line 2\n\n", 0), 0u);
  EXPECT_EQ(joined.find("line 1\n"), std::string::npos);
  EXPECT_TRUE(joined.ends_with("\n\nline 101\n"));
}

TEST(CoreStderrReaderTest, CutsOverlongLinesButReadsThemToTheEnd) {
  // The ten extra bytes must vanish without becoming a line of their own, and "next" must still be
  // stored after them.
  std::string joined = Capture(std::string(kMaxCoreLogLine + 10, 'x') + "\nnext\n", 8192);
  EXPECT_EQ(joined, std::string(kMaxCoreLogLine, 'x') + "\n\nnext\n");
}

// In the surrogate case ED A0 80, A0 lies above the limit of 0x9F after ED, so only ED is
// consumed; A0 and 80 cannot start a sequence either, which makes three replacements.
TEST(DecodeUtf8LossyTest, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
      {"\xE4\xB8x", "\xEF\xBF\xBDx"},            // broken by an ASCII byte
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong encoding of NUL
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeUtf8Lossy(c.in), c.out);
}

}  // namespace
}  // namespace helper::service
