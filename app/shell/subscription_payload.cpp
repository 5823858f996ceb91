#include "app/shell/subscription_payload.h"

#include "app/runtime/worker.h"
#include "app/shell/app_errors.h"

namespace nerovik::shell {

QCoro::Task<QString> processSubscriptionPayload(QString text) {
  return processSubscriptionPayload(SubscriptionCipher::payload(), std::move(text));
}

QCoro::Task<QString> processSubscriptionPayload(SubscriptionCipher cipher, QString text) {
  if (text.size() < kWorkerDecryptLength || !SubscriptionCipher::looksEncrypted(text)) {
    co_return cipher.decryptOrPass(text);
  }
  // The worker reports a failure as text only; carry the format error across as a value. The
  // work captures references (the frame outlives the wait): runOnWorker's awaiter is a co_await
  // temporary, which g++ 12 destroys twice, so its captures must be trivially destructible.
  auto work = [&cipher, &text]() -> std::optional<QString> {
    try {
      return cipher.decryptOrPass(text);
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
