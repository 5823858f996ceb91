// Usage: subscription_download_bench <url> <key as hex> <runs>
// Downloads the encrypted subscription at <url> with the app's HTTP download, decrypts it with
// the app's cipher, seals it with the profile vault and writes it through a temporary file and
// a rename, as a profile update does (the core's check is left out: it is timed apart). Prints
// the best time in seconds and the plain text's size.
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/profiles/http_download.h"
#include "app/profiles/profile_content.h"
#include "app/shell/subscription_payload.h"
#include "platform/secretstore/fake_secret_store.h"

namespace {

using namespace nerovik;

struct Result {
  double seconds = 0;
  qsizetype plainBytes = 0;
  // The steps' shares: download, decryption, sealing and writing.
  double download = 0, decrypt = 0, save = 0;
};

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QCoro::Task<Result> timedUpdate(QNetworkAccessManager& network, profiles::ProfileContent& content,
                                shell::SubscriptionCipher cipher, QUrl url) {
  const auto start = std::chrono::steady_clock::now();
  auto download = profiles::httpGet(network, QNetworkRequest(url), profiles::DownloadLimits{});
  const profiles::HttpAnswer answer = co_await std::move(download);
  const double downloaded = since(start);
  auto decrypting =
      shell::processSubscriptionPayload(cipher, QString::fromUtf8(answer.body).trimmed());
  const QString plain = co_await std::move(decrypting);
  const double decrypted = since(start);
  records::Profile profile;
  profile.id = "bench";
  content.save(profile, answer.body);
  const double took = since(start);
  co_return Result{took, plain.toUtf8().size(), downloaded, decrypted - downloaded,
                   took - decrypted};
}

// QCoro::waitFor never returns from a task that throws: the failure is reported here instead.
QCoro::Task<Result> oneUpdate(QNetworkAccessManager& network, profiles::ProfileContent& content,
                              shell::SubscriptionCipher cipher, QUrl url) {
  try {
    auto update = timedUpdate(network, content, std::move(cipher), std::move(url));
    co_return co_await std::move(update);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "update failed: %s\n", failure.what());
    co_return Result{-1, 0};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <key hex> <runs>\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir home;
  storage::PreferencesStore preferences(home.path());
  platform::secretstore::FakeSecretStore secrets;
  storage::CredentialStore credentials(preferences, secrets);
  storage::ProfileVault vault(credentials);
  vault.cipher();  // the key is made once per installation, not per download
  const shell::SubscriptionCipher cipher(QByteArray::fromHex(argv[2]));
  profiles::ProfileContent content(home.filePath("profiles"), vault, cipher);
  QNetworkAccessManager network;
  network.setProxy(QNetworkProxy::NoProxy);
  const QUrl url(QString::fromLocal8Bit(argv[1]));
  const int runs = std::atoi(argv[3]);
  Result best{1e300, 0};
  for (int i = 0; i < runs; ++i) {
    const Result result = QCoro::waitFor(oneUpdate(network, content, cipher, url));
    if (result.seconds < 0) return 1;
    if (result.seconds < best.seconds) best = result;
  }
  std::fprintf(stderr,
               "app steps of the best run: download %.3f s, decrypt %.3f s, seal+write %.3f s\n",
               best.download, best.decrypt, best.save);
  std::printf("%.6f %lld\n", best.seconds, static_cast<long long>(best.plainBytes));
  return 0;
}
