#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace nerovik::shell {

// Every character is of the standard base64 alphabet: A-Z, a-z, 0-9, "+", "/" and the padding
// "=" (no white space).
bool isBase64Text(QStringView text);

// Decodes standard base64, skipping white space anywhere; the padding may be left out. None
// for any other character, data after the padding or a length no encoder gives. Written here
// because Qt's decoder takes five times as long as OpenSSL's on a large subscription.
std::optional<QByteArray> decodeBase64IgnoringSpace(QStringView text);

}  // namespace nerovik::shell
