// `NerovikHelperService --install` against a stand-in systemctl on PATH (no systemd runs here):
// the test build of the helper installs itself into a unit directory of the test, and the
// stand-in starts and stops the unit's program as systemd would.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nerovik::testing::PeerProcess;
using nerovik::testing::TempDir;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Alive and not yet a zombie.
bool ProcessRunning(int pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

class HelperInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(UnitDir());
    fs::create_directories(StateDir());
    fs::create_directories(BinDir());
    fs::create_symlink(NV_STAND_IN_SYSTEMCTL, BinDir() / "systemctl");
    // Root installs for "nobody": the helper refuses to serve root.
    served_uid_ = ::geteuid() == 0 ? ::getpwnam("nobody")->pw_uid : ::getuid();
    port_ = nerovik::testing::FreePort();
  }

  void TearDown() override { Systemctl({"stop", "NerovikHelperService"}); }

  fs::path UnitDir() const { return fs::path(dir_.Path()) / "units"; }
  fs::path StateDir() const { return fs::path(dir_.Path()) / "systemd"; }
  fs::path BinDir() const { return fs::path(dir_.Path()) / "bin"; }
  fs::path UnitFile() const { return UnitDir() / "NerovikHelperService.service"; }
  std::string Calls() const { return ReadAll(StateDir() / "calls"); }
  int ServicePid() const {
    std::string text = ReadAll(StateDir() / "pid");
    return text.empty() ? 0 : std::stoi(text);
  }

  std::map<std::string, std::string> Environment(const std::string& pkexec_uid) const {
    std::map<std::string, std::string> env{
        {"PATH", BinDir().string() + ":" + std::getenv("PATH")},
        {"NV_HELPER_TEST_UNIT_DIR", UnitDir().string()},
        {"NV_STAND_IN_SYSTEMD_DIR", StateDir().string()},
        {"NV_HELPER_TEST_PORT", std::to_string(port_)},
    };
    if (!pkexec_uid.empty()) env["PKEXEC_UID"] = pkexec_uid;
    return env;
  }

  // Runs `argv` with the test's environment changed by `env` and returns its exit code.
  static int Run(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> storage;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) storage.push_back(entry);
    }
    for (const auto& item : env)
      storage.push_back(item.first + "=" + item.second);
    storage.erase(std::remove_if(storage.begin(), storage.end(),
                                 [&env](const std::string& entry) {
                                   return entry.rfind("PKEXEC_UID=", 0) == 0 &&
                                          env.count("PKEXEC_UID") == 0;
                                 }),
                  storage.end());
    std::vector<char*> envp;
    for (auto& e : storage)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Install(const std::string& program = NV_TEST_HELPER) {
    return Run({program, "--install"}, Environment(std::to_string(served_uid_)));
  }

  int Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), (BinDir() / "systemctl").string());
    return Run(args, Environment(""));
  }

  TempDir dir_{"nv-helper-install"};
  uid_t served_uid_ = 0;
  std::uint16_t port_ = 0;
};

TEST_F(HelperInstallTest, WritesItsOwnPathIntoTheUnitAndStartsTheService) {
  ASSERT_EQ(Install(), 0);
  std::string unit = ReadAll(UnitFile());
  EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(NV_TEST_HELPER).string() + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Environment=NEROVIK_HELPER_USER=" + std::to_string(served_uid_) + "\n"),
            std::string::npos);
  EXPECT_EQ(fs::status(UnitFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(Calls(),
            "daemon-reload\n"
            "is-active --quiet NerovikHelperService\n"
            "enable --now NerovikHelperService\n");
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port_));
  EXPECT_TRUE(ProcessRunning(ServicePid()));
}

TEST_F(HelperInstallTest, RepairStopsTheRunningServiceAndWaitsBeforeStartingItAgain) {
  ASSERT_EQ(Install(), 0);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(port_));
  int old_pid = ServicePid();
  fs::remove(StateDir() / "calls");

  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(Calls(),
            "daemon-reload\n"
            "is-active --quiet NerovikHelperService\n"
            "stop NerovikHelperService\n"
            "is-active --quiet NerovikHelperService\n"
            "enable --now NerovikHelperService\n");
  EXPECT_FALSE(ProcessRunning(old_pid));
  EXPECT_NE(ServicePid(), old_pid);
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port_));
}

// A helper started some other way still holds the port: the installation ends it, because it is
// this very program; any other program on the port is left alone.
TEST_F(HelperInstallTest, FreesThePortOfAnOldHelperButOfNoOtherProgram) {
  {
    PeerProcess old_helper({NV_TEST_HELPER},
                           {.log_file = "",
                            .env = {{"NV_HELPER_TEST_PORT", std::to_string(port_)},
                                    {"NEROVIK_HELPER_USER", std::to_string(served_uid_)}}});
    ASSERT_TRUE(old_helper.WaitListening(port_));
    ASSERT_EQ(Install(), 0);
    for (int i = 0; i < 200 && old_helper.Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(old_helper.Running());
    EXPECT_TRUE(nerovik::testing::WaitTcpListening(port_));
  }
  Systemctl({"stop", "NerovikHelperService"});

  PeerProcess stranger({"python3", "-c",
                        "import socket,time\n"
                        "s=socket.socket()\n"
                        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                        "s.bind(('127.0.0.1'," +
                            std::to_string(port_) +
                            "))\n"
                            "s.listen()\n"
                            "time.sleep(60)\n"});
  ASSERT_TRUE(stranger.WaitListening(port_));
  EXPECT_EQ(Install(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(stranger.Running());
}

// The unit's command line quotes the path: blanks, quotes, "$" and "%" reach the service as
// written.
TEST_F(HelperInstallTest, APathWithBlanksQuotesDollarAndPercentStarts) {
  fs::path odd_dir = fs::path(dir_.Path()) / "my \"apps\" $HOME 100%";
  fs::create_directories(odd_dir);
  fs::path program = odd_dir / "NerovikHelperService";
  fs::copy_file(NV_TEST_HELPER, program);
  ASSERT_EQ(Install(program.string()), 0);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(port_));
  EXPECT_TRUE(fs::equivalent("/proc/" + std::to_string(ServicePid()) + "/exe", program));
}

TEST_F(HelperInstallTest, RefusesWithoutAServedUserFromPkexec) {
  for (std::string pkexec_uid : {"", "0", "abc", "-5", "99999999999"}) {
    SCOPED_TRACE("PKEXEC_UID=" + pkexec_uid);
    EXPECT_EQ(Run({NV_TEST_HELPER, "--install"}, Environment(pkexec_uid)), 1);
    EXPECT_FALSE(fs::exists(UnitFile()));
    EXPECT_EQ(Calls(), "");
  }
}

}  // namespace
