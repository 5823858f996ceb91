#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <string>

#include "app/shell/subscription_cipher.h"

namespace nerovik::shell {

// Texts from this length on that look encrypted are decrypted on a worker thread.
inline constexpr qsizetype kWorkerDecryptLength = 16384;

// The plain configuration text of a downloaded subscription or bootstrap configuration
// (SubscriptionCipher::decryptOrPass): long encrypted texts on the "aes-decrypt" worker, the
// rest at once on the caller's thread. Throws FormatError when the payload does not decrypt.
QCoro::Task<QString> processSubscriptionPayload(QString text);
QCoro::Task<QString> processSubscriptionPayload(SubscriptionCipher cipher, QString text);
// The same for downloaded bytes that SubscriptionCipher::looksEncryptedBytes(bytes), as UTF-8: a
// large payload never becomes a QString.
QCoro::Task<std::string> decryptSubscriptionBytes(SubscriptionCipher cipher, QByteArray bytes);

}  // namespace nerovik::shell
