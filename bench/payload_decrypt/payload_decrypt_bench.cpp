// Usage: payload_decrypt_bench <payload file> <key as hex> <runs>
// Decrypts the payload (base64 of IV + AES-CBC cipher text) with the app's cipher, the text
// already in memory as the download leaves it, and prints the best time in seconds and the
// plain text's size.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/shell/subscription_cipher.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <payload file> <key hex> <runs>\n", argv[0]);
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) return 2;
  const QString payload = QString::fromLatin1(file.readAll());
  const nerovik::shell::SubscriptionCipher cipher(QByteArray::fromHex(argv[2]));
  const int runs = std::atoi(argv[3]);
  double best = 1e300;
  qsizetype plainSize = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const QString plain = cipher.decryptOrPass(payload);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    plainSize = plain.toUtf8().size();
  }
  std::printf("%.6f %lld\n", best, static_cast<long long>(plainSize));
  return 0;
}
