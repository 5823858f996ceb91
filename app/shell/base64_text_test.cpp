/*
 * Holds the table-driven base64 decoder and the alphabet check to a slow reference written out
 * below, then to results that do not come from it. Chosen edge cases and randomly damaged payloads
 * go through one helper, which compares the 16-bit forms and, for ASCII texts, the byte forms too.
 * The last two tests use fixed expected bytes and Qt's encoder, so a mistake shared with the
 * reference could still show. The random generators have fixed seeds, so a failing text comes back
 * on the next run.
 */
#include "app/shell/base64_text.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>

namespace nerovik::shell {
namespace {

// The decoder as first written, one character at a time: the faster one must accept and refuse
// exactly what it did.
std::optional<QByteArray> referenceDecode(QStringView text) {
  // Digits give 0 to 63, so the sign alone tells them from the marks: -3 padding, -2 white space,
  // -1 refused. White space matches no branch below and leaves the counts alone, which lets
  // "QUJDRA= =" pass.
  const auto value = [](QChar c) -> int {
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= 'a' && u <= 'z') return u - 'a' + 26;
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '+') return 62;
    if (u == '/') return 63;
    if (u == '=') return -3;
    if (c.isSpace()) return -2;
    return -1;
  };
  QByteArray bytes;
  std::uint32_t bits = 0;
  int digits = 0;
  int padding = 0;
  for (const QChar c : text) {
    const int v = value(c);
    if (v >= 0) {
      if (padding > 0) return std::nullopt;
      // Each digit adds 6 bits: "QUJD" is 16, 20, 9, 3, giving 0x414243, the bytes "ABC".
      bits = bits << 6 | static_cast<std::uint32_t>(v);
      if (++digits == 4) {
        bytes += static_cast<char>(bits >> 16);
        bytes += static_cast<char>(bits >> 8);
        bytes += static_cast<char>(bits);
        bits = 0;
        digits = 0;
      }
    } else if (v == -3) {
      // The digit count is zero after a whole group, so "QUJD=" stops here; in "QUJDRA===" the
      // third sign makes 2 + 3 = 5.
      if (digits < 2 || digits + ++padding > 4) return std::nullopt;
    } else if (v == -1) {
      return std::nullopt;
    }
  }
  if (padding > 0 && digits + padding != 4) return std::nullopt;
  if (digits == 1) return std::nullopt;
  // Two digits hold 12 bits, of which the low 4 are dropped: "QQ" is 0x410, giving 0x41, "A".
  if (digits == 2) bytes += static_cast<char>(bits >> 4);
  if (digits == 3) {
    // Three digits hold 18 bits, the low 2 spare: "QUI" is 0x10508, giving 0x41 and then 0x42.
    bytes += static_cast<char>(bits >> 10);
    bytes += static_cast<char>(bits >> 2);
  }
  return bytes;
}

// Looks at characters only, not at their order: "==" and the empty text pass, though the decoder
// refuses the first.
bool referenceIsBase64(QStringView text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool digit = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (!digit && u != '+' && u != '/' && u != '=') return false;
  }
  return true;
}

// Both decoders and both checks on one text; the byte forms only see texts of ASCII.
void expectSameAsReference(const QString& text) {
  EXPECT_EQ(decodeBase64IgnoringSpace(text), referenceDecode(text)) << text.toStdString();
  EXPECT_EQ(isBase64Text(text), referenceIsBase64(text)) << text.toStdString();
  const QByteArray latin1 = text.toLatin1();
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
  // Outside ASCII the forms may differ: U+00A0 is white space to the 16-bit decoder, but its byte
  // 0xA0 is refused. toLatin1 also loses characters above U+00FF.
  if (ascii) {
    EXPECT_EQ(decodeBase64IgnoringSpace(QByteArrayView(latin1)), referenceDecode(text))
        << text.toStdString();
    EXPECT_EQ(isBase64Text(QByteArrayView(latin1)), referenceIsBase64(text)) << text.toStdString();
  }
}

// Characters up to U+00FF that are no digits are turned away by the fast path's 256-entry tables;
// U+0100, U+3000 and the like must be stopped before the look-up.
TEST(Base64TextTest, AcceptsAndRefusesExactlyWhatTheFirstDecoderDid) {
  // White space, padding and strange characters in each position of the groups the fast path
  // takes whole, and at the end where it stops.
  const char16_t* const cases[] = {
      u"",
      u"Q",
      u"QQ",
      u"QUI",
      u"QUJD",
      u"QUJDRA",
      u"QUJDREU",
      u"QUJDREVG",
      u"QUJD=",
      u"QUJD==",
      u"QUJDRA==",
      u"QUJDREU=",
      u"QUJDRA=",
      u"QUJDRA===",
      u"QUJDRA==QUJD",
      u"QUJDRA== ",
      u"QUJDRA= =",
      u"QUJD QUJD",
      u"QUJ DQUJD",
      u" QUJDQUJD",
      u"QUJDQUJD\n",
      u"QU\r\nJD",
      u"QUJD\tREVG",
      u"QUJD\vREVG\f",
      u"QUJD=QUJD",
      u"QU=JD",
      u"Q=",
      u"QQ=",
      u"QQ= =",
      u"==",
      u"=",
      u"QUJD-REVG",
      u"QUJD_REVG",
      u"QUJD.REVG",
      u"QUJD\u00e9REVG",
      u"QUJD\u00a0REVG",
      u"QUJD\u3000REVG",
      u"\u2028QUJD",
      u"QUJDREVG\u2029",
      u"QUJD\u0080",
      u"QUJD\u00ff",
      u"QUJD\uffff",
      u"QUJD\u017f",
      u"QUJDREVG\u0100",
      u"+/+/",
      u"////",
      u"++++====",
      u"AAAA",
      u"AA==AA==",
  };
  for (const char16_t* c : cases)
    expectSameAsReference(QString::fromUtf16(c));
}

TEST(Base64TextTest, AgreesWithTheFirstDecoderOnDamagedPayloads) {
  // Valid base64 with a few characters replaced by others from a small pool: white space,
  // padding, non-ASCII spaces and letters, characters just outside the alphabet.
  const char16_t pool[] = {u' ',    u'\n',     u'\t',     u'=',  u'-',    u'_',    u'.',
                           u'@',    u'[',      u'`',      u'{',  u'\x7f', u'\x80', u'\xa0',
                           u'\xe9', u'\u3000', u'\u2028', u'\0', u'A'};
  QRandomGenerator random(7);
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes(static_cast<int>(random.bounded(40)), Qt::Uninitialized);
    for (char& b : bytes)
      b = static_cast<char>(random.bounded(256));
    QString text = QString::fromLatin1(
        bytes.toBase64(round % 2 ? QByteArray::OmitTrailingEquals : QByteArray::Base64Encoding));
    const int changes = static_cast<int>(random.bounded(4));
    for (int i = 0; i < changes && !text.isEmpty(); ++i) {
      // May equal the text's size, where there is nothing to replace and the character is appended
      // instead.
      const auto at = static_cast<qsizetype>(random.bounded(static_cast<int>(text.size()) + 1));
      const QChar c(pool[random.bounded(static_cast<int>(std::size(pool)))]);
      if (random.bounded(2) && at < text.size()) {
        text[at] = c;
      } else {
        text.insert(at, c);
      }
    }
    expectSameAsReference(text);
  }
}

TEST(Base64TextTest, DecodesStandardBase64) {
  struct Case {
    const char* text;
    std::optional<QByteArray> bytes;
  };
  const Case cases[] = {
      {"", QByteArray()},
      {"QUJD", QByteArray("ABC")},
      {"QUI=", QByteArray("AB")},
      {"QQ==", QByteArray("A")},
      {"QUI", QByteArray("AB")},  // padding left out
      {"QQ", QByteArray("A")},
      {" Q U\tJ\nD\r\n", QByteArray("ABC")},
      {"+/+/", QByteArray::fromHex("fbffbf")},
      {"Q", std::nullopt},
      {"QUJDR", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ==QUJD", std::nullopt},  // data after the padding
      {"QUJD=", std::nullopt},
      {"QUJ-", std::nullopt},
      {"QUJ_", std::nullopt},
      {"QUJ\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty text must give a value with no bytes, which is not the same as none.
    EXPECT_EQ(decodeBase64IgnoringSpace(QString::fromUtf8(c.text)), c.bytes) << c.text;
  }
}

TEST(Base64TextTest, AgreesWithQtOnRandomBytes) {
  QRandomGenerator random(3);
  // Consecutive lengths cover every remainder by three, so last groups of one, two and three bytes
  // all occur.
  for (int length = 0; length < 200; ++length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& b : bytes)
      b = static_cast<char>(random.bounded(256));
    const QString padded = QString::fromLatin1(bytes.toBase64());
    const QString unpadded = QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
    EXPECT_EQ(decodeBase64IgnoringSpace(padded), bytes) << length;
    EXPECT_EQ(decodeBase64IgnoringSpace(unpadded), bytes) << length;
  }
}

}  // namespace
}  // namespace nerovik::shell
