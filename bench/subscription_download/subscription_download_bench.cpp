// Usage: subscription_download_bench <url> <key as hex> <runs>
// Updates a profile from the encrypted subscription at <url> the way the app does
// (SubscriptionDownloader::updateProfileFromUrl: download, decryption, sealing, a write through
// a temporary file and a rename). The core's check answers at once: it is timed apart. Prints
// the best time in seconds and the plain text's size.
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/profiles/subscription_download.h"
#include "platform/secretstore/fake_secret_store.h"

namespace {

using namespace nerovik;

struct Result {
  double seconds = -1;  // below 0: the update failed
  std::size_t plainBytes = 0;
};

// QCoro::waitFor never returns from a task that throws: the failure is reported here instead.
QCoro::Task<Result> oneUpdate(profiles::SubscriptionDownloader& downloader, std::string url,
                              std::shared_ptr<std::size_t> checkedBytes) {
  records::Profile profile;
  profile.id = "bench";
  profile.label = "bench";
  profile.url = std::move(url);
  const auto start = std::chrono::steady_clock::now();
  try {
    auto update = downloader.updateProfileFromUrl(profile);
    co_await std::move(update);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "update failed: %s\n", failure.what());
    co_return Result{};
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  co_return Result{took.count(), *checkedBytes};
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

  auto checkedBytes = std::make_shared<std::size_t>(0);
  profiles::SubscriptionDownloader::Options options;
  options.content = &content;
  options.network = &network;
  options.payloadCipher = cipher;
  options.check =
      std::make_shared<std::function<QCoro::Task<runtime::Timed<std::string>>(std::string)>>(
          [checkedBytes](std::string text) -> QCoro::Task<runtime::Timed<std::string>> {
            *checkedBytes = text.size();
            co_return runtime::Timed<std::string>{};
          });
  profiles::SubscriptionDownloader downloader(options);

  const int runs = std::atoi(argv[3]);
  Result best{1e300, 0};
  for (int i = 0; i < runs; ++i) {
    const Result result = QCoro::waitFor(oneUpdate(downloader, argv[1], checkedBytes));
    if (result.seconds < 0) return 1;
    if (result.seconds < best.seconds) best = result;
  }
  std::printf("%.6f %zu\n", best.seconds, best.plainBytes);
  return 0;
}
