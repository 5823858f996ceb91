#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <optional>

namespace nerovik::shell {

// Every character is of the standard base64 alphabet: A-Z, a-z, 0-9, "+", "/" and the padding
// "=" (no white space).
bool isBase64Text(QStringView text);
bool isBase64Text(QByteArrayView text);

// Decodes standard base64, skipping white space anywhere; the padding may be left out. None
// for any other character, data after the padding or a length no encoder gives. Written here
// because Qt's decoder takes five times as long as OpenSSL's on a large subscription, and
// neither skips white space inside the text.
std::optional<QByteArray> decodeBase64IgnoringSpace(QStringView text);
// The same over ASCII bytes; a byte outside ASCII is refused.
std::optional<QByteArray> decodeBase64IgnoringSpace(QByteArrayView text);

// The padded standard base64 of `bytes` (the same as QByteArray::toBase64) written to `out`,
// which has room for base64Length(bytes.size()) characters. Written here because Qt's encoder
// takes three times as long on a sealed profile of megabytes, and this one writes in place.
qsizetype base64Length(qsizetype bytes);
void encodeBase64(QByteArrayView bytes, char* out);

}  // namespace nerovik::shell
