#include "app/shell/subscription_payload.h"

#include "app/runtime/worker.h"
#include "app/shell/app_errors.h"

namespace nerovik::shell {

QCoro::Task<QString> processSubscriptionPayload(QString text) {
  return processSubscriptionPayload(SubscriptionCipher::payload(), std::move(text));
}

QCoro::Task<QString> processSubscriptionPayload(SubscriptionCipher cipher, QString text) {
  text = text.trimmed();
  if (!SubscriptionCipher::looksEncrypted(text)) co_return text;
  if (text.size() < kWorkerDecryptLength) co_return cipher.decryptEncrypted(text);
  // The worker reports a failure as text only; carry the format error across as a value. The
  // work captures references (the frame outlives the wait): runOnWorker's awaiter is a co_await
  // temporary, which g++ 12 destroys twice, so its captures must be trivially destructible.
  auto work = [&cipher, &text]() -> std::optional<QString> {
    try {
      return cipher.decryptEncrypted(text);
    } catch (const FormatError&) {
      return std::nullopt;
    }
  };
  const std::optional<QString> outcome =
      co_await runtime::runOnWorker(QStringLiteral("aes-decrypt"), work);
  if (!outcome) throw FormatError(kPayloadDecryptFailed);
  co_return *outcome;
}

}  // namespace nerovik::shell

namespace nerovik::shell {

QCoro::Task<std::string> decryptSubscriptionBytes(SubscriptionCipher cipher, QByteArray bytes) {
  if (bytes.size() < kWorkerDecryptLength) co_return cipher.decryptEncryptedToUtf8(bytes);
  // As above: references, and the failure carried across as a value.
  auto work = [&cipher, &bytes]() -> std::optional<std::string> {
    try {
      return cipher.decryptEncryptedToUtf8(bytes);
    } catch (const FormatError&) {
      return std::nullopt;
    }
  };
  std::optional<std::string> outcome =
      co_await runtime::runOnWorker(QStringLiteral("aes-decrypt"), work);
  if (!outcome) throw FormatError(kPayloadDecryptFailed);
  co_return std::move(*outcome);
}

}  // namespace nerovik::shell
