/*
 * Checks the caller rules with real files in a temporary directory and a fake lookup that supplies
 * the owners.
 */
#include "helper/service/hub/caller_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/tcpowner/fake_tcpowner.h"

namespace helper::service::hub {
namespace {

namespace fs = std::filesystem;
using platform::tcpowner::ClientProcess;

TEST(CallerCheckTest, AllowsOnlyTheAllowedProgramRunByTheAllowedUser) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("nv-caller-check-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path nerovik = dir / "Nerovik";
  fs::path other = dir / "other";
  std::ofstream(nerovik) << "gui";
  std::ofstream(other) << "something else";
  // A second name for the same file: it must be accepted, because the check compares file identity
  // and not paths.
  fs::create_hard_link(nerovik, dir / "same-file");

  struct Case {
    const char* name;
    std::vector<ClientProcess> owners;
    std::string allowed_user;
    bool allowed;
  } cases[] = {
      {"the program run by the user", {{nerovik, "1000"}}, "1000", true},
      {"the same file by another name", {{dir / "same-file", "1000"}}, "1000", true},
      {"the program run by another user", {{nerovik, "1001"}}, "1000", false},
      {"the program run by root for the user", {{nerovik, "0"}}, "1000", false},
      {"mixed real and effective user", {{nerovik, ""}}, "1000", false},
      {"no user installed", {{nerovik, ""}}, "", false},
      {"another program", {{other, "1000"}}, "1000", false},
      {"shared with another program", {{nerovik, "1000"}, {other, "1000"}}, "1000", false},
      {"shared with another user", {{nerovik, "1000"}, {nerovik, "1001"}}, "1000", false},
      {"owner not found", {}, "1000", false},
      {"owner's executable gone", {{dir / "missing", "1000"}}, "1000", false},
  };
  // Two connections per call, so each case also shows that the answer has one entry per
  // connection.
  const platform::tcpowner::Ipv4Connection batch[] = {{{0x7f000001, 50000}, {0x7f000001, 47890}},
                                                      {{0x7f000001, 50001}, {0x7f000001, 47890}}};
  for (const auto& c : cases) {
    auto lookup = std::make_unique<platform::tcpowner::FakeTcpOwnerLookup>(c.owners);
    auto* fake = lookup.get();
    CallerCheck check(
        nerovik, [&] { return c.allowed_user; }, std::move(lookup));
    EXPECT_EQ(check.Allowed(batch), std::vector<bool>(2, c.allowed)) << c.name;
    // An upper bound and not an exact count, because the case without a user returns before the
    // lookup is asked.
    EXPECT_LE(fake->batches, 1) << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace helper::service::hub
