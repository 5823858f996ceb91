#include "helper/service/hub/caller_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/tcpowner/fake_tcpowner.h"

namespace helper::service::hub {
namespace {

namespace fs = std::filesystem;

TEST(CallerCheckTest, AllowsOnlyConnectionsHeldByTheAllowedProgram) {
  fs::path dir = fs::temp_directory_path() / ("nv-caller-check-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path nerovik = dir / "Nerovik";
  fs::path other = dir / "other";
  std::ofstream(nerovik) << "gui";
  std::ofstream(other) << "something else";
  fs::create_hard_link(nerovik, dir / "same-file");

  struct Case {
    const char* name;
    std::vector<fs::path> owners;
    bool allowed;
  } cases[] = {
      {"the program", {nerovik}, true},
      {"the same file by another name", {dir / "same-file"}, true},
      {"another program", {other}, false},
      {"shared with another program", {nerovik, other}, false},
      {"owner not found", {}, false},
      {"owner's executable gone", {dir / "missing"}, false},
  };
  for (const auto& c : cases) {
    CallerCheck check(nerovik, std::make_unique<platform::tcpowner::FakeTcpOwnerLookup>(c.owners));
    EXPECT_EQ(check.Allowed({0x7f000001, 50000}, {0x7f000001, 47890}), c.allowed) << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace helper::service::hub
