// The installer download against nginx on loopback: nothing is started unless the file is an
// installer with the announced digest, and what is started is the file that was checked.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "app/shell/ui_language.h"
#include "app/update/installer_file.h"
#include "app/update/installer_launcher.h"
#include "app/update/update_installer.h"
#include "platform/elevation/fake_elevation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace nerovik::update {
namespace {

using Kind = InstallOutcome::Kind;

// toHex() writes lower-case digits, the form expectedDigest asks for; a SHA-256 of 32 bytes gives
// 64 of them.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return QByteArray(reinterpret_cast<const char*>(digest), length).toHex().toStdString();
}

// Binary mode keeps the bytes as they are, so the result can be compared with the served
// installer. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An upstream for nginx that answers every request with `head` and `body`, then closes (a
// server that announces more than it sends), or with `hold` keeps the connection open until
// the upstream goes (a download that would never end).
class RawUpstream {
 public:
  // The port is known and listening when the constructor returns, so Port() can go straight into
  // the nginx configuration. The thread gets its own copies of the answer.
  RawUpstream(std::string head, std::string body, bool hold = false) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The zeroed address asked for port 0, so the kernel chose a free one; getsockname() tells
    // which.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    thread_ = std::thread([this, head, body, hold] {
      for (;;) {
        int client = ::accept(listener_, nullptr, nullptr);
        // Reached when the destructor shuts the listener down: accept() then fails, or returns a
        // last client that is closed unanswered.
        if (client < 0 || stopping_) {
          if (client >= 0) ::close(client);
          return;
        }
        // One read takes the request off the socket. Its content does not matter, because each
        // request gets the same answer.
        char request[4096];
        (void)!::read(client, request, sizeof request);
        std::string answer = head + body;
        (void)!::write(client, answer.data(), answer.size());
        if (hold) {
          // Kept open so that nginx goes on waiting for the rest of the body; the destructor
          // closes it.
          held_.push_back(client);
        } else {
          ::close(client);
        }
      }
    });
  }
  ~RawUpstream() {
    // The order matters: the flag is set first, the shutdown wakes the blocked accept(), and
    // join() waits for the thread. Only then may held_ be read from here.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (int client : held_)
      ::close(client);
  }
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  // Written by the destroying thread while the accept loop reads it, hence atomic.
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;  // only touched by the thread until it is joined
  std::thread thread_;
};

class UpdateInstallerInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::setUiLanguage(QStringLiteral("en"));
    // Requests must reach nginx on loopback directly, whatever proxy the system has set.
    network_.setProxy(QNetworkProxy::NoProxy);
  }
  void TearDown() override { shell::setUiLanguage(QString()); }

  // Must run before Request(), which asks nginx_ for its address. It returns void because
  // ASSERT_TRUE needs that; a failed assertion leaves this helper but not the calling test.
  void StartNginx(const std::string& locations = {}) {
    nginx_ = std::make_unique<nerovik::testing::NginxServer>(
        nerovik::testing::NginxOptions{.root = site_.Path(), .locations = locations});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
  }

  InstallRequest Request(const std::string& path, const std::string& digest) {
    InstallRequest request;
    request.address = QUrl(QString::fromStdString(nginx_->Url(path)));
    // The space and brackets are there on purpose: the file name has to come out with "2.1.0beta".
    request.version = QStringLiteral("2.1.0 (beta)");
    request.expectedDigest = QString::fromStdString(digest);
    request.network = &network_;
    request.launcher = &launcher_;
    // A directory of the test's own, so the download can be found and nothing is left in the
    // system's temporary directory.
    request.tempRoot = QString::fromStdString(temp_.Path());
    // Keeps just the latest report. A test that sets its own callback leaves both values at -1.
    request.progress = [this](qint64 received, qint64 total) {
      last_received_ = received;
      last_total_ = total;
    };
    return request;
  }

  InstallOutcome Run(InstallRequest request) {
    // Runs the event loop until the coroutine has finished, so the network replies are handled
    // while the test waits here.
    return QCoro::waitFor(downloadAndInstall(std::move(request)));
  }

  // The application refers to these values, so they stand before app_. The launcher refers to
  // elevation_ and therefore comes after it.
  int argc_ = 1;
  char name_[8] = "interop";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QNetworkAccessManager network_;
  nerovik::testing::TempDir site_{"nv-update-site"};
  nerovik::testing::TempDir temp_{"nv-update-temp"};
  std::unique_ptr<nerovik::testing::NginxServer> nginx_;
  ::platform::elevation::FakeElevation elevation_;
  ElevatedInstallerLauncher launcher_{elevation_};
  // -1 tells "never reported" from a report of 0 bytes.
  qint64 last_received_ = -1;
  qint64 last_total_ = -1;
};

TEST_F(UpdateInstallerInterop, NothingStartsUnlessTheFileIsAnInstallerWithTheDigest) {
  const std::string installer = "MZ" + std::string(300'000, 'x');
  site_.Write("one-byte.exe", "M");
  site_.Write("text.exe", "<html>not found</html>");
  site_.Write("setup.exe", installer);
  StartNginx();
  struct Case {
    std::string path;
    std::string digest;
    QString message;
    bool fileStays;
  };
  // The first two rows carry the right digest of their content, so it must be the "MZ" check that
  // refuses them. "M" is also shorter than the mark itself. The last row keeps the first 63 digits
  // of the true digest, so a comparison that stops early would let it through.
  const Case cases[] = {
      {"/one-byte.exe", Sha256Hex("M"), QStringLiteral("The download is not an installer"), true},
      {"/text.exe", Sha256Hex("<html>not found</html>"),
       QStringLiteral("The download is not an installer"), true},
      {"/setup.exe", std::string(64, '0'),
       QStringLiteral(
           "Installer check failed (SHA-256 mismatch); retry or download in the browser"),
       false},
      {"/setup.exe", Sha256Hex(installer).substr(0, 63) + "0",
       QStringLiteral(
           "Installer check failed (SHA-256 mismatch); retry or download in the browser"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.digest);
    InstallOutcome outcome = Run(Request(c.path, c.digest));
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.message, c.message);
    // Content that is not an installer stays on disk, while a file with the wrong digest is
    // removed.
    EXPECT_EQ(QFile::exists(outcome.file), c.fileStays);
  }
  // Checked once after the loop: none of the cases may have reached the elevated start.
  EXPECT_TRUE(elevation_.runs.empty());
}

TEST_F(UpdateInstallerInterop, ABodyShorterOrLargerThanAllowedFails) {
  // Announces 100,000 bytes but sends 1,000 ("MZ" and 998 more) and closes, so the body ends
  // early.
  RawUpstream shortBody("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n",
                        "MZ" + std::string(998, 'x'));
  // Sends the same 1,000 bytes but announces 600,000,000, which is above the limit set below, so
  // the header alone must end it.
  RawUpstream huge("HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\nConnection: close\r\n\r\n",
                   "MZ" + std::string(998, 'x'));
  // The upstreams are created first because their ports go into this configuration. Without
  // buffering nginx passes the bytes on as they come.
  StartNginx("location /short/ { proxy_pass http://127.0.0.1:" + std::to_string(shortBody.Port()) +
             "; proxy_buffering off; }\n"
             "location /huge/ { proxy_pass http://127.0.0.1:" +
             std::to_string(huge.Port()) + "; proxy_buffering off; }\n");
  for (const char* path : {"/short/setup.exe", "/huge/setup.exe"}) {
    SCOPED_TRACE(path);
    // The digest fits the 1,000 bytes really sent, so a truncated body would pass the later checks
    // if receive() did not refuse it.
    auto request = Request(path, Sha256Hex("MZ" + std::string(998, 'x')));
    request.maxSize = 500'000'000;
    InstallOutcome outcome = Run(std::move(request));
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.message,
              "Download failed; check the network and retry, or download in the browser");
    EXPECT_FALSE(QFile::exists(outcome.file));
  }
  EXPECT_TRUE(elevation_.runs.empty());
}

TEST_F(UpdateInstallerInterop, ACancelledDownloadEndsWithoutAnErrorAndLeavesNoFile) {
  // Sends 70,002 of 10,000,000 bytes and then holds the connection, so the cancel is what ends
  // this download.
  RawUpstream endless("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n",
                      "MZ" + std::string(70'000, 'x'), true);
  StartNginx("location /endless/ { proxy_pass http://127.0.0.1:" + std::to_string(endless.Port()) +
             "; proxy_buffering off; }\n");
  auto request = Request("/endless/setup.exe", std::string(64, '0'));
  // Shares the cancel object with the request, which is moved into Run() below.
  auto cancel = request.cancel;
  request.progress = [cancel](qint64 received, qint64 total) {
    // Cancels from inside the progress report, so the reply is aborted while its own data is being
    // handled. Waiting for received bytes makes sure that a partly written file exists.
    if (received > 0 && total == 10'000'000) cancel->cancel();
  };
  InstallOutcome outcome = Run(std::move(request));
  EXPECT_EQ(outcome.kind, Kind::cancelled);
  // A cancel is the user's wish and must not carry an error text.
  EXPECT_TRUE(outcome.message.isEmpty());
  EXPECT_FALSE(QFile::exists(outcome.file));
  EXPECT_TRUE(elevation_.runs.empty());
}

// The file is swapped on disk after the checks: the elevated start still gets the checked bytes.
TEST_F(UpdateInstallerInterop, TheStartedFileIsTheCheckedOneEvenWhenThePathIsSwapped) {
  const std::string installer = "MZ" + std::string(100'000, 'i');
  // The name on the server does not matter for the saved file, whose name is built from the
  // version.
  site_.Write("Setup.EXE", installer);
  StartNginx();
  std::string received;
  // Reads the program at the moment of the start, through the path the launcher hands over. That
  // shows which bytes an elevated process would get.
  elevation_.on_run = [&received](const ::platform::elevation::FakeElevation::Call& call) {
    received = ReadFile(call.program);
  };
  auto request = Request("/Setup.EXE", Sha256Hex(installer));
  QString swappedPath;
  // This question is asked after the checks and before the start, which is exactly the gap in
  // which a swap would count.
  request.stillWanted = [&swappedPath, this] {
    // Where the download went; replaced by another program.
    QDir temp(QString::fromStdString(temp_.Path()));
    const auto dirs = temp.entryList({QStringLiteral("nerovik-update-*")}, QDir::Dirs);
    // Unless there is exactly one download directory the swap is skipped; swappedPath then stays
    // empty and the comparison with outcome.file fails.
    if (dirs.size() != 1) return true;
    swappedPath = temp.filePath(dirs[0]) + "/Nerovik-setup-2.1.0beta.exe";
    std::string other = swappedPath.toStdString() + ".other";
    // The temporary stream closes at the end of this statement, so the content is written before
    // the rename.
    std::ofstream(other) << "MZ evil";
    // The rename puts another file under the same path, while the already opened one keeps its old
    // content.
    std::rename(other.c_str(), swappedPath.toLocal8Bit().constData());
    return true;
  };
  InstallOutcome outcome = Run(std::move(request));
  ASSERT_EQ(outcome.kind, Kind::started) << outcome.message.toStdString();
  EXPECT_EQ(outcome.file, swappedPath);
  ASSERT_EQ(elevation_.runs.size(), 1u);
  EXPECT_EQ(elevation_.runs[0].args,
            (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                      "/NVRELAUNCH"}));
  EXPECT_EQ(elevation_.runs[0].wait, ::platform::elevation::Wait::forStart);
  // Together with the next line this proves the point: the path now holds the other program, yet
  // the start received the checked bytes. Starting by path would have given "MZ evil".
  EXPECT_EQ(received, installer);
  EXPECT_EQ(ReadFile(swappedPath.toStdString()), "MZ evil");
  // The last progress report must cover the whole file of 100,002 bytes, with the length nginx
  // announced.
  EXPECT_EQ(last_received_, static_cast<qint64>(installer.size()));
  EXPECT_EQ(last_total_, static_cast<qint64>(installer.size()));
  struct stat dir {};
  ASSERT_EQ(::stat(QFileInfo(outcome.file).absolutePath().toLocal8Bit().constData(), &dir), 0);
  // Only the owner may enter or change the directory that holds the installer.
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(UpdateInstallerInterop, ARefusedOrUnavailableStartAsksToRetry) {
  const std::string installer = "MZ" + std::string(1000, 'i');
  site_.Write("setup.exe", installer);
  StartNginx();
  // Plays a refused elevation. The reason given here does not reach the user, who gets the fixed
  // text with the hint to retry.
  elevation_.answer = {false, std::nullopt, "administrator rights were not granted"};
  const QString retry = QStringLiteral(
      "Administrator permission was not granted; setup cancelled. Tap Retry to try again");
  InstallOutcome refused = Run(Request("/setup.exe", Sha256Hex(installer)));
  EXPECT_EQ(refused.kind, Kind::failed);
  EXPECT_EQ(refused.message, retry);

  // This launcher cannot start anything; its result has to lead to the same outcome and text as a
  // refusal.
  UnavailableInstallerLauncher unavailableHere;
  auto request = Request("/setup.exe", Sha256Hex(installer));
  request.launcher = &unavailableHere;
  InstallOutcome unavailable = Run(std::move(request));
  EXPECT_EQ(unavailable.kind, Kind::failed);
  EXPECT_EQ(unavailable.message, retry);
  // The file passed its checks, so a start that did not happen leaves it in place.
  EXPECT_TRUE(QFile::exists(unavailable.file));
}

// The version comes from the configuration and must not steer the path. From "2.1.0 (beta)/../x"
// the slashes, space and brackets go and the points stay, so the result is a single name without a
// directory part. Letters outside ASCII are dropped too: "版本 3" leaves "3".
TEST(InstallerFileName, KeepsDigitsLettersAndPointsOnly) {
  EXPECT_EQ(installerFileName(QStringLiteral("2.1.0 (beta)/../x")),
            QStringLiteral("Nerovik-setup-2.1.0beta..x.exe"));
  EXPECT_EQ(installerFileName(QStringLiteral("版本 3")), QStringLiteral("Nerovik-setup-3.exe"));
}

}  // namespace
}  // namespace nerovik::update
