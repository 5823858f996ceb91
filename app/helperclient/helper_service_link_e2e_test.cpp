// The helper-service link against the helper's test build, installed through the platform's
// elevation with a stand-in pkexec (it runs the program as the caller, with PKEXEC_UID set as
// pkexec does) and the stand-in systemctl of tests/support: no systemd runs here.
//
// The helper serves only a user other than root, and only that user's calls. Run as root, each
// test therefore runs itself again as "nobody" in a child process; the elevated install needs
// the helper's build file to be owned by root, so without root those tests are skipped.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

#include "app/helperclient/helper_service_link.h"
#include "app/helperclient/trusted_program.h"
#include "app/runtime/clock.h"
#include "app/shell/app_log.h"
#include "expected_core_digest.h"
#include "platform/elevation/elevation.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::helperclient {
namespace {

namespace fs = std::filesystem;
using records::AuthorizeCode;
using records::WindowsHelperServiceStatus;

constexpr const char* kAsServedUser = "NV_HELPERCLIENT_TEST_AS_SERVED_USER";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool ProcessRunning(int pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Run as root: runs the current test again in a child process switched to "nobody" and
// reports its result; true when this process should do nothing more (the child did the test).
bool RanAsServedUser() {
  if (::geteuid() != 0 || std::getenv(kAsServedUser) != nullptr) return false;
  passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    ADD_FAILURE() << "the tests run as root and need the user nobody";
    return true;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // Everything the child needs is made before the fork: the test process has threads.
  std::vector<std::string> env{std::string(kAsServedUser) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    // Under LeakSanitizer the child would fail at random on one-off allocations inside Qt
    // (unwound without frame pointers, so no suppression can name them); the behaviour is what
    // the child checks, and this process still checks its own leaks.
    if (std::string_view(*e).starts_with("LSAN_OPTIONS=")) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("LSAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
      ::_exit(2);
    }
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test run as nobody failed (status " << status << ")";
  return true;
}

template <class T>
T Wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

class HelperServiceLinkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    delegated_ = RanAsServedUser();
    if (delegated_) return;
    for (const auto* dir : {"units", "systemd", "bin"})
      fs::create_directories(fs::path(dir_.Path()) / dir);
    fs::create_symlink(NV_STAND_IN_SYSTEMCTL, Bin() / "systemctl");
    std::ofstream(Bin() / "pkexec") << "#!/bin/sh\nPKEXEC_UID=$(id -u) exec \"$@\"\n";
    fs::permissions(Bin() / "pkexec", fs::perms::owner_all);
    port_ = nerovik::testing::FreePort();
    // Everything the stand-ins and the helper they start read.
    ::setenv("PATH", (Bin().string() + ":" + std::getenv("PATH")).c_str(), 1);
    ::setenv("NV_HELPER_TEST_UNIT_DIR", Units().c_str(), 1);
    ::setenv("NV_STAND_IN_SYSTEMD_DIR", State().c_str(), 1);
    ::setenv("NV_HELPER_TEST_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("NV_HELPER_TEST_CALLER", fs::read_symlink("/proc/self/exe").c_str(), 1);
    shell::AppLog::setEntrySink(
        [this](const records::Log& entry) { logs_ += entry.payload + "\n"; });
  }

  void TearDown() override {
    shell::AppLog::setEntrySink({});
    if (!delegated_ && fs::exists(Bin() / "systemctl")) {
      std::string command = (Bin() / "systemctl").string() + " stop NerovikHelperService";
      (void)!std::system(command.c_str());
    }
  }

  fs::path Bin() const { return fs::path(dir_.Path()) / "bin"; }
  fs::path Units() const { return fs::path(dir_.Path()) / "units"; }
  fs::path State() const { return fs::path(dir_.Path()) / "systemd"; }
  std::string Calls() const { return ReadAll(State() / "calls"); }
  int ServicePid() const {
    std::string text = ReadAll(State() / "pid");
    return text.empty() ? 0 : std::stoi(text);
  }

  HelperServiceLink::Options LinkOptions(
      std::string digest = std::string(nerovik::ExpectedCoreDigest)) const {
    HelperServiceLink::Options options;
    options.client.base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
    options.client.expectedCoreDigest = std::move(digest);
    options.client.coreExecutable = QString::fromUtf8(NV_TEST_STAND_IN_CORE);
    options.helperExecutable = QString::fromUtf8(NV_TEST_HELPER);
    options.pollInterval = runtime::Millis(100);
    return options;
  }

  // The helper's own build file must pass the check before elevating: owned and protected by
  // root, in a build tree whose directories only root may change.
  void RequireRootOwnedHelper() {
    QString reason;
    if (!isTrustedForElevation(QString::fromUtf8(NV_TEST_HELPER), &reason))
      GTEST_SKIP() << "the helper's build file would not be elevated: " << reason.toStdString();
  }

  // An installed service that is not ours to use: it lets no call of this program through.
  void InstallServiceThatRefusesUs() {
    std::ofstream(Units() / "NerovikHelperService.service")
        << "[Service]\nEnvironment=NEROVIK_HELPER_USER=" << ::getuid()
        << "\nEnvironment=NV_HELPER_TEST_CALLER=/bin/true\nExecStart=\"" << NV_TEST_HELPER
        << "\"\n";
    std::string command = (Bin() / "systemctl").string() + " enable --now NerovikHelperService";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(nerovik::testing::WaitTcpListening(port_));
  }

  QByteArray HelperLogs() {
    return Wait([](quint16 port) -> QCoro::Task<QByteArray> {
      QNetworkAccessManager network;
      network.setProxy(QNetworkProxy::NoProxy);
      QNetworkReply* reply =
          network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/logs").arg(port))));
      co_await qCoro(reply).waitForFinished();
      QByteArray body = reply->readAll();
      delete reply;
      co_return body;
    }(port_));
  }

  bool delegated_ = false;  // a child run as nobody did the test
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  nerovik::testing::TempDir dir_{"nv-helperclient"};
  std::uint16_t port_ = 0;
  std::string logs_;
  std::unique_ptr<::platform::elevation::Elevation> elevation_ =
      ::platform::elevation::MakeSystemElevation();
};

TEST_F(HelperServiceLinkE2E, StatusIsNoneThenRunningOnceAuthorisedThenPresenceWhenStopped) {
  if (delegated_) return;
  RequireRootOwnedHelper();
  HelperServiceLink link(LinkOptions(), *elevation_);
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::none);
  EXPECT_FALSE(Wait(link.isHelperServing()));

  EXPECT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::success);
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::running);
  EXPECT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::none);

  std::string command = (Bin() / "systemctl").string() + " stop NerovikHelperService";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::presence);
}

// A service that runs but does not answer our core's digest (another release, or one that
// refuses us) is presence; repairing it stops it before the new one is enabled.
TEST_F(HelperServiceLinkE2E, RepairStopsTheOldServiceFirst) {
  if (delegated_) return;
  RequireRootOwnedHelper();
  InstallServiceThatRefusesUs();
  const int old_pid = ServicePid();
  HelperServiceLink link(LinkOptions(), *elevation_);
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::presence);
  fs::remove(State() / "calls");

  EXPECT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::success);
  const std::string calls = Calls();
  const auto stopped = calls.find("stop NerovikHelperService");
  const auto enabled = calls.find("enable --now NerovikHelperService");
  ASSERT_NE(stopped, std::string::npos) << calls;
  ASSERT_NE(enabled, std::string::npos) << calls;
  EXPECT_LT(stopped, enabled);
  EXPECT_FALSE(ProcessRunning(old_pid));
  EXPECT_NE(ServicePid(), old_pid);
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::running);
}

TEST_F(HelperServiceLinkE2E, ADigestOfAnotherCoreIsPresenceAndTheInstallGivesUpInTime) {
  if (delegated_) return;
  RequireRootOwnedHelper();
  auto options = LinkOptions(std::string(64, 'a'));
  options.installWait = runtime::Millis(1'000);
  HelperServiceLink link(options, *elevation_);
  EXPECT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::error);
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port_));  // it runs, but not our core
  EXPECT_EQ(Wait(link.status()), WindowsHelperServiceStatus::presence);
  EXPECT_NE(logs_.find("helper service did not start in time"), std::string::npos) << logs_;
  EXPECT_EQ(link.lastRefusal(), records::HelperRefusal::failed);
}

TEST_F(HelperServiceLinkE2E, StartHandsTheCoreItsTokenWhichIsNeverLogged) {
  if (delegated_) return;
  RequireRootOwnedHelper();
  HelperServiceLink link(LinkOptions(), *elevation_);
  ASSERT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::success);
  const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(Wait(link.start(41234, token)));
  QByteArray logs;
  for (int i = 0; i < 200 && !logs.contains("port 41234"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    logs = HelperLogs();
  }
  EXPECT_TRUE(logs.contains("port 41234 token " + token.toUtf8())) << logs.toStdString();
  Wait([](HelperServiceLink& l) -> QCoro::Task<bool> {
    auto stopping = l.stop();
    co_await std::move(stopping);
    co_return true;
  }(link));
  EXPECT_EQ(logs_.find(token.toStdString()), std::string::npos);

  // A core the service refuses to start (another file): false.
  auto other = LinkOptions();
  other.client.coreExecutable = QString::fromUtf8(NV_TEST_HELPER);
  HelperServiceLink refused(other, *elevation_);
  EXPECT_FALSE(Wait(refused.start(41235, token)));
}

// Nothing is elevated unless root owns and protects the helper file and its directory.
TEST_F(HelperServiceLinkE2E, AnUnprotectedHelperIsNeverElevated) {
  if (delegated_) return;
  fs::path copy = fs::path(dir_.Path()) / "NerovikHelperService";
  fs::copy_file(NV_TEST_HELPER, copy);
  auto options = LinkOptions();
  options.helperExecutable = QString::fromStdString(copy.string());
  HelperServiceLink link(options, *elevation_);
  EXPECT_EQ(Wait(link.authorizeHelperService()), AuthorizeCode::error);
  EXPECT_EQ(Calls().find("enable"), std::string::npos);
  EXPECT_FALSE(fs::exists(Units() / "NerovikHelperService.service"));
  EXPECT_NE(logs_.find("helper service not installed: "), std::string::npos) << logs_;
  EXPECT_EQ(link.lastRefusal(), records::HelperRefusal::untrusted);
}

// A helper that is not where the app looks is named missing, without asking for administrator
// rights; a prompt the user declines is named declined.
TEST_F(HelperServiceLinkE2E, ARefusalNamesItsReason) {
  if (delegated_) return;
  auto missing = LinkOptions();
  missing.helperExecutable = QString::fromStdString((fs::path(dir_.Path()) / "absent").string());
  HelperServiceLink absent(missing, *elevation_);
  EXPECT_EQ(Wait(absent.authorizeHelperService()), AuthorizeCode::error);
  EXPECT_EQ(absent.lastRefusal(), records::HelperRefusal::missing);
  EXPECT_EQ(Calls().find("enable"), std::string::npos);
  EXPECT_NE(logs_.find("helper service not installed: no "), std::string::npos) << logs_;

  RequireRootOwnedHelper();
  if (IsSkipped()) return;
  // pkexec's answer when the user dismisses its prompt.
  std::ofstream(Bin() / "pkexec", std::ios::trunc) << "#!/bin/sh\nexit 126\n";
  HelperServiceLink declined(LinkOptions(), *elevation_);
  EXPECT_EQ(Wait(declined.authorizeHelperService()), AuthorizeCode::error);
  EXPECT_EQ(declined.lastRefusal(), records::HelperRefusal::declined);
  EXPECT_FALSE(fs::exists(Units() / "NerovikHelperService.service"));
}

}  // namespace
}  // namespace nerovik::helperclient
