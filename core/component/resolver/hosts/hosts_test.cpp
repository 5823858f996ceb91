/*
 * Tests HostsFile against a real temporary file and a clock that the tests move by hand, so cache
 * expiry is checked without waiting. They cover parsing, the cache period, a file that appears
 * late and the line length limit.
 */
#include "component/resolver/hosts/hosts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace tarsel::component::resolver::hosts {
namespace {

using Strings = std::vector<std::string>;

class HostsFileTest : public ::testing::Test {
 protected:
  // A file left by an earlier test in this process would break the missing-file case.
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("hosts_test_hosts_" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
  }
  void Write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  HostsFile Make() {
    // Both callbacks read the fixture's members at call time, so changing now_ affects a HostsFile
    // already made. The fixture must outlive it.
    return HostsFile([this] { return path_.string(); }, [this] { return now_; });
  }

  std::filesystem::path path_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(HostsFileTest, ParsesNamesAddressesAndComments) {
  // The mapped address stays in its IPv6 form, as this layer does not unmap. The carriage return
  // counts as a separator, and the lines with a bad address or no name add nothing.
  Write(
      "# comment line\n"
      "127.0.0.1\tlocalhost Router.LAN  # trailing comment\n"
      "::ffff:10.0.0.1 router.lan\r\n"
      "not-an-ip some.host\n"
      "10.9.9.9\n"
      "2001:db8::1 v6.example.com");  // last line without a line feed
  HostsFile file = Make();
  const struct {
    const char* name;
    Strings want;
  } cases[] = {
      {"router.lan", {"127.0.0.1", "::ffff:10.0.0.1"}},
      {"ROUTER.Lan.", {"127.0.0.1", "::ffff:10.0.0.1"}},
      {"localhost", {"127.0.0.1"}},
      {"v6.example.com", {"2001:db8::1"}},
      {"some.host", {}},
      {"missing.example", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file.Lookup(c.name), c.want) << c.name;
}

TEST_F(HostsFileTest, ChangeIsSeenOnlyAfterTheCacheExpires) {
  Write("1.1.1.1 a.example\n");
  HostsFile file = Make();
  EXPECT_EQ(file.Lookup("a.example"), Strings{"1.1.1.1"});

  Write("2.2.2.2 a.example b.example\n");
  // The first lookup set the expiry 5 seconds ahead: at 4 seconds the old answer holds, at 6 the
  // file is checked. The new content also differs in length, so detection does not hang on
  // timestamp resolution.
  now_ += std::chrono::seconds(4);
  EXPECT_EQ(file.Lookup("a.example"), Strings{"1.1.1.1"});
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(file.Lookup("a.example"), Strings{"2.2.2.2"});
  EXPECT_EQ(file.Lookup("b.example"), Strings{"2.2.2.2"});
}

TEST_F(HostsFileTest, MissingFileGivesNothingAndIsPickedUpWhenItAppears) {
  HostsFile file = Make();
  EXPECT_EQ(file.Lookup("a.example"), Strings{});
  Write("1.1.1.1 a.example\n");
  // An empty table is compared against the file on every lookup.
  EXPECT_EQ(file.Lookup("a.example"), Strings{"1.1.1.1"});
}

TEST_F(HostsFileTest, OverlongLineEndsTheReading) {
  // The second line is 8 + 70000 bytes, above the 65536 limit, so a.example is kept and c.example
  // is not reached.
  Write("1.1.1.1 a.example\n3.3.3.3 " + std::string(70000, 'x') + "\n4.4.4.4 c.example\n");
  HostsFile file = Make();
  EXPECT_EQ(file.Lookup("a.example"), Strings{"1.1.1.1"});
  EXPECT_EQ(file.Lookup("c.example"), Strings{});
}

}  // namespace
}  // namespace tarsel::component::resolver::hosts
