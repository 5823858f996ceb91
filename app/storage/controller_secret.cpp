/*
 * Yields the controller's secret: the copy in memory comes first, then the stored one, and a new
 * one is written to the credential store before it is cached.
 */
#include "app/storage/controller_secret.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace nerovik::storage {
namespace {

const std::string kSecretKey = "controller_secret";
constexpr int kSecretWords = 8;  // 32 bytes

std::string newSecret() {
  QByteArray bytes;
  QRandomGenerator* system = QRandomGenerator::system();
  for (int i = 0; i < kSecretWords; ++i) {
    const quint32 word = system->generate();
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  // Each byte gives two digits, so 8 words of 4 bytes make 32 bytes and 64 digits.
  return bytes.toHex().toStdString();
}

}  // namespace

std::string ControllerSecret::value() {
  if (secret_) return *secret_;
  std::optional<std::string> stored = credentials_.read(kSecretKey);
  if (!stored || stored->empty()) {
    stored = newSecret();
    credentials_.write(stored, kSecretKey);
  }
  secret_ = stored;
  return *secret_;
}

}  // namespace nerovik::storage
