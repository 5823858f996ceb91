// Feeds arbitrary bootstrap documents to the signature check and the configuration reader: the
// base64, key and point checks must refuse garbage without a crash, and whatever the reader
// makes of a document must read back equal from what it writes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/panel/ed25519_verify.h"
#include "app/panel/remote_config.h"
#include "app/panel/signed_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::panel;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // Raw bytes as key, signature and message.
  if (bytes.size() >= 96) ed25519Verify(bytes.mid(96), bytes.left(32), bytes.mid(32, 64));

  const auto document = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr,
                                                      /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;
  static const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  const SignedConfigResult verified = verifySignedConfig(document, key);
  if (verified.payload) RemoteConfig::fromJson(*verified.payload);

  const RemoteConfig config = RemoteConfig::fromJson(document);
  if (!(RemoteConfig::fromJson(config.toJson()) == config)) __builtin_trap();
  return 0;
}
