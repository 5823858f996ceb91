/*
 * Runs the update dialog's model without any user interface and checks its labels, messages and
 * open state. Each case builds a fresh dialog from parts(), whose callbacks write what the dialog
 * asked for into the fixture, then calls show() before pressing any button. The first two tests
 * need no server. The download test uses a loopback server that stalls halfway, so the running
 * state can be observed for as long as needed.
 */
#include "app/update/update_dialog_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

#include "app/runtime/settle.h"
#include "app/shell/ui_language.h"
#include "app/update/installer_launcher.h"

namespace nerovik::update {
namespace {

// Sets just the general fields, so the same address and version apply without a platform entry.
// The announced 2.0.0 is above the 1.0.0 that parts() gives as the running version.
panel::RemoteConfig dialogConfig(const QString& address, const QString& digest) {
  panel::RemoteConfig config;
  config.version.latest = QStringLiteral("2.0.0");
  config.version.downloadUrl = address;
  config.version.sha256 = digest;
  return config;
}

// The dialog over a recording browser, clipboard and quit.
class UpdateDialogModelTest : public ::testing::Test {
 protected:
  // The expectations compare whole English sentences, so the language is fixed before a dialog is
  // built.
  UpdateDialogModelTest() { shell::setUiLanguage(QStringLiteral("en")); }

  // Filled by position, so the order must follow the fields of Parts. The callbacks capture the
  // fixture and the pointers lead to its members; each dialog is a local of its test and is gone
  // before them.
  UpdateDialogModel::Parts parts() {
    return {&network_,
            &launcher_,
            QStringLiteral("1.0.0"),
            [this](const QString& url) {
              opened_.push_back(url);
              return browserOpens_;
            },
            [this](const QString& text) { copied_ = text; },
            [this] { ++quits_; }};
  }

  // QCoreApplication keeps references to argc and argv, so these three members must be declared
  // before app_ and outlive it. network_ comes after app_, so it is created once the application
  // exists and destroyed before it.
  int argc_ = 1;
  char name_[5] = "unit";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QNetworkAccessManager network_;
  UnavailableInstallerLauncher launcher_;
  // The answer of the recorded browser; false plays a system where no browser could be started.
  bool browserOpens_ = true;
  std::vector<QString> opened_;
  QString copied_;
  int quits_ = 0;
};

TEST_F(UpdateDialogModelTest, AForcedUpdateCannotBeClosedAndOffersToQuit) {
  const struct {
    bool forced;
    const char* later;
    const char* notice;
    const char* quitLabel;
    bool closes;
    int quits;
  } cases[] = {
      {false, "Later", "", "", true, 0},
      {true, "", "Important: this version is no longer supported, please update to continue",
       "Quit app", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced);
    // The fixture lives through the whole loop, so the count of the previous case has to be
    // cleared.
    quits_ = 0;
    UpdateDialogModel dialog(parts());
    ASSERT_TRUE(
        dialog.show(dialogConfig("https://example.com/setup.exe", "ab"), "2.0.0", c.forced));
    // The second call names 2.0.1 and is not forced. It must be refused and change nothing: the
    // title below still says 2.0.0 and the forced state stays that of the first call.
    EXPECT_FALSE(dialog.show(dialogConfig("https://example.com/setup.exe", "ab"), "2.0.1", false))
        << "one dialog at a time";
    EXPECT_EQ(dialog.title(), QStringLiteral("New version available 2.0.0"));
    EXPECT_EQ(dialog.laterLabel(), QString::fromUtf8(c.later));
    EXPECT_EQ(dialog.forcedNotice(), QString::fromUtf8(c.notice));
    EXPECT_EQ(dialog.quitLabel(), QString::fromUtf8(c.quitLabel));
    // Called in both cases: without a forced update quit() must do nothing, so the expected count
    // is 0 there and 1 when forced.
    dialog.quit();
    EXPECT_EQ(quits_, c.quits);
    dialog.close();
    // For a forced update close() has no effect and the dialog remains open.
    EXPECT_EQ(dialog.isOpen(), !c.closes);
  }
}

// Without an installer to verify (no digest, or no ".exe"), "Update now" opens the browser; when
// that fails the link can be copied.
TEST_F(UpdateDialogModelTest, WithoutAVerifiableInstallerTheBrowserOpensOrTheLinkIsCopied) {
  // Each row leaves out one condition for a checked download. The first has an ".exe" but no
  // digest, the others a digest but no ".exe".
  const struct {
    const char* what;
    const char* address;
    const char* digest;
    bool forced;
    bool browserOpens;
    bool staysOpen;
  } cases[] = {
      {"no digest", "https://example.com/setup.exe", "", false, true, false},
      {"not an exe", "https://example.com/download", "ab", false, true, false},
      {"forced", "https://example.com/download", "ab", true, true, true},
      {"browser fails", "https://example.com/download", "ab", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    copied_.clear();
    browserOpens_ = c.browserOpens;
    UpdateDialogModel dialog(parts());
    dialog.show(dialogConfig(c.address, c.digest), "2.0.0", c.forced);
    dialog.primary();
    // Comparing the whole vector also proves that the browser was asked exactly once.
    EXPECT_EQ(opened_, std::vector<QString>{QString::fromUtf8(c.address)});
    // A successful hand-over closes the dialog, except when the update is forced or the browser
    // failed.
    EXPECT_EQ(dialog.isOpen(), c.staysOpen);
    // What follows applies to the last row alone, where the browser reports failure.
    if (c.browserOpens) continue;
    EXPECT_EQ(
        dialog.message(),
        QStringLiteral("Couldn't open the browser; copy the download link and open it manually"));
    EXPECT_TRUE(dialog.messageIsError());
    EXPECT_EQ(dialog.primaryLabel(), QStringLiteral("Retry"));
    EXPECT_EQ(dialog.secondaryLabel(), QStringLiteral("Copy link"));
    // After the failure the second button copies the link. The error is then replaced by a plain
    // hint, so messageIsError() must go back to false.
    dialog.secondary();
    EXPECT_EQ(copied_, QString::fromUtf8(c.address));
    EXPECT_EQ(dialog.message(), QStringLiteral("Download link copied; open it in your browser"));
    EXPECT_FALSE(dialog.messageIsError());
  }
}

// A server that sends the head and the first 500 bytes of the installer, then holds the
// connection open.
class StallingServer {
 public:
  // Listens on loopback at a port the system picks, which address() reads back. The head is a
  // parameter so that a case can give or omit the content length.
  explicit StallingServer(QByteArray head) : head_(std::move(head)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied until it
      // returns null.
      while (QTcpSocket* client = server_.nextPendingConnection()) {
        ++connections;
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
          client->readAll();
          // "MZ" and 498 filler bytes make the 500 bytes the progress texts expect. The socket is
          // not closed, so the download neither completes nor fails.
          client->write(head_ + "MZ" + QByteArray(498, 'x'));
        });
      }
    });
  }
  QString address() const {
    return QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(server_.serverPort());
  }
  // Lets the test see whether a second download was started.
  int connections = 0;

 private:
  QTcpServer server_;
  QByteArray head_;
};

// While the download runs: its progress, "Cancel" instead of "Later", no second download; a
// cancel clears the progress without an error and offers "Update now" again.
TEST_F(UpdateDialogModelTest, ADownloadShowsItsProgressAndCancelsQuietly) {
  // With a length of 1000, 500 bytes are 50%. Without one there is no percentage or total, just
  // the received amount.
  const struct {
    const char* head;
    const char* progress;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "Downloading 50%  ·  500 B / 1.0 KB"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "Downloading  ·  500 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    StallingServer server(c.head);
    // Declared after the server, so the dialog goes first and the server outlives its download.
    UpdateDialogModel dialog(parts());
    dialog.show(dialogConfig(server.address(), "ab"), "2.0.0", false);
    dialog.primary();
    // The bytes arrive through the event loop, so the test waits for the exact text; on a timeout
    // it prints the text reached.
    ASSERT_TRUE(runtime::runUntil(
        [&] { return dialog.progressText() == QString::fromUtf8(c.progress); }, 10'000))
        << dialog.progressText().toStdString();
    EXPECT_TRUE(dialog.showProgress());
    EXPECT_TRUE(dialog.busy());
    EXPECT_EQ(dialog.laterLabel(), QString());
    EXPECT_EQ(dialog.secondaryLabel(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.primaryLabel(), QStringLiteral("Update now"));
    dialog.primary();
    // The condition is never true, so the wait lasts to its limit and gives a wrongly started
    // second download time to connect.
    runtime::runUntil([] { return false; }, 200);
    EXPECT_EQ(server.connections, 1);

    dialog.secondary();
    // Cancelling ends the download asynchronously, so the state is checked once busy() has turned
    // false.
    ASSERT_TRUE(runtime::runUntil([&] { return !dialog.busy(); }, 10'000));
    EXPECT_FALSE(dialog.showProgress());
    EXPECT_EQ(dialog.message(), QString());
    EXPECT_EQ(dialog.secondaryLabel(), QString());
    EXPECT_EQ(dialog.laterLabel(), QStringLiteral("Later"));
    EXPECT_EQ(dialog.primaryLabel(), QStringLiteral("Update now"));
    EXPECT_TRUE(dialog.isOpen());
  }
}

}  // namespace
}  // namespace nerovik::update
