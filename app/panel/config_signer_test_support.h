#pragma once
// Signs bootstrap documents the way the publishing side does: a fresh Ed25519 key made with the
// openssl command line, the configuration's JSON text as "sig_payload" (base64) and the
// signature of exactly those bytes as "sig".

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "app/panel/build_settings.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::panel::testing {

class ConfigSigner {
 public:
  ConfigSigner() {
    nerovik::testing::Shell("openssl genpkey -algorithm ed25519 -out '" + key() + "' 2>/dev/null");
    publicKey_ = QString::fromStdString(
                     nerovik::testing::Shell("openssl pkey -in '" + key() +
                                             "' -pubout -outform DER | tail -c 32 | base64 -w0"))
                     .trimmed();
  }

  // 44 characters of base64, as the build setting holds it.
  const QString& publicKey() const { return publicKey_; }

  QByteArray sign(const QByteArray& message) const {
    dir_.Write("message.bin", message.toStdString());
    const std::string signature =
        nerovik::testing::Shell("openssl pkeyutl -sign -inkey '" + key() + "' -rawin -in '" +
                                dir_.File("message.bin") + "' | base64 -w0");
    return QByteArray::fromBase64(QByteArray::fromStdString(signature).trimmed());
  }

  // {"sig_payload", "sig"} over `payloadText` as given.
  nlohmann::ordered_json signText(const QByteArray& payloadText) const {
    return {{"sig_payload", payloadText.toBase64().toStdString()},
            {"sig", sign(payloadText).toBase64().toStdString()}};
  }

  nlohmann::ordered_json signConfig(const nlohmann::ordered_json& config) const {
    return signText(QByteArray::fromStdString(config.dump()));
  }

  // The build settings of a panel at `base`: its bootstrap configuration at "/app.json",
  // verified with this key, and `base` as the API base tried after the configuration's.
  BuildSettings panelAt(const std::string& base) const {
    BuildSettings settings;
    settings.configPublicKey = publicKey_;
    settings.remoteConfigUrls = {QString::fromStdString(base + "/app.json")};
    settings.fallbackApiBases = {QString::fromStdString(base)};
    return settings;
  }

 private:
  std::string key() const { return dir_.File("key.pem"); }

  nerovik::testing::TempDir dir_{"nv-config-signer"};
  QString publicKey_;
};

}  // namespace nerovik::panel::testing
