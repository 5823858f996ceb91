#include "app/shell/payload_key.h"

#include <optional>

// The pieces come from the build (CMake cache variables of the same names); none is committed.
#ifndef NV_PAYLOAD_KEY_PIECE_A
#define NV_PAYLOAD_KEY_PIECE_A ""
#endif
#ifndef NV_PAYLOAD_KEY_PIECE_B
#define NV_PAYLOAD_KEY_PIECE_B ""
#endif

namespace nerovik::shell {
namespace {

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

std::optional<QByteArray> decodeHexPiece(const QString& piece) {
  const QString digits = piece.trimmed();
  if (digits.isEmpty() || digits.size() % 2 != 0) return std::nullopt;
  QByteArray bytes;
  bytes.reserve(digits.size() / 2);
  for (qsizetype i = 0; i < digits.size(); i += 2) {
    const int high = hexValue(digits[i]);
    const int low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.append(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace

QString combineKeyPieces(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return {};
  const auto first = decodeHexPiece(a);
  const auto second = decodeHexPiece(b);
  if (!first || !second || first->size() != second->size()) return {};
  QByteArray joined(first->size(), '\0');
  for (qsizetype i = 0; i < joined.size(); ++i)
    joined[i] = (*first)[i] ^ (*second)[i];
  return QString::fromUtf8(joined);
}

QByteArray acceptedAesKey(const QString& combined) {
  const QByteArray key = combined.trimmed().toUtf8();
  return key.size() == 16 || key.size() == 24 || key.size() == 32 ? key : QByteArray();
}

QByteArray subscriptionPayloadKey() {
  static const QByteArray key = acceptedAesKey(combineKeyPieces(
      QStringLiteral(NV_PAYLOAD_KEY_PIECE_A), QStringLiteral(NV_PAYLOAD_KEY_PIECE_B)));
  return key;
}

}  // namespace nerovik::shell
