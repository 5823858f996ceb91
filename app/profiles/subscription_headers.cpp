#include "app/profiles/subscription_headers.h"

#include <QByteArray>
#include <QStringList>
#include <charconv>
#include <map>

namespace nerovik::profiles {
namespace {

std::optional<std::int64_t> decimalInteger(const QString& text) {
  const QByteArray digits = text.trimmed().toLatin1();
  if (digits.isEmpty()) return std::nullopt;
  const char* first = digits.constData();
  const char* last = first + digits.size();
  if (*first == '+') ++first;  // from_chars takes "-" but not "+"
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// The parameters of a header value "type; name=value; name=\"quoted \\\" value\"", names
// lower-cased, quoted values unquoted. The leading value itself is skipped.
std::map<QString, QString> headerParameters(const QString& header) {
  std::map<QString, QString> parameters;
  qsizetype at = header.indexOf(u';');
  while (at >= 0 && at < header.size()) {
    ++at;  // past ";"
    const qsizetype equals = header.indexOf(u'=', at);
    const qsizetype nextSemicolon = header.indexOf(u';', at);
    if (equals < 0 || (nextSemicolon >= 0 && nextSemicolon < equals)) {
      at = nextSemicolon;  // a parameter without a value
      continue;
    }
    const QString name = header.mid(at, equals - at).trimmed().toLower();
    qsizetype pos = equals + 1;
    while (pos < header.size() && header[pos].isSpace())
      ++pos;
    QString value;
    if (pos < header.size() && header[pos] == u'"') {
      for (++pos; pos < header.size() && header[pos] != u'"'; ++pos) {
        if (header[pos] == u'\\' && pos + 1 < header.size()) ++pos;
        value.append(header[pos]);
      }
      at = header.indexOf(u';', pos);
    } else {
      const qsizetype end = header.indexOf(u';', pos);
      value = header.mid(pos, end < 0 ? -1 : end - pos).trimmed();
      at = end;
    }
    if (!name.isEmpty()) parameters.emplace(name, value);
  }
  return parameters;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict percent-decoding to UTF-8 ("+" stays "+"); none for a broken escape or bad UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
  const QByteArray raw = text.toUtf8();
  QByteArray bytes;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      bytes.append(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hexDigit(raw[i + 1]);
    const int low = hexDigit(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.append(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!QByteArrayView(bytes).isValidUtf8()) return std::nullopt;
  return QString::fromUtf8(bytes);
}

}  // namespace

records::SubscriptionInfo parseSubscriptionUserinfo(const std::optional<QString>& header) {
  records::SubscriptionInfo info;
  if (!header) return info;
  for (const QString& part : header->split(u';')) {
    const QStringList fields = part.trimmed().split(u'=');
    if (fields.size() < 2) continue;
    const QString key = fields[0].trimmed();
    const std::int64_t value = decimalInteger(fields[1]).value_or(0);
    if (key == QLatin1String("upload")) info.upload = value;
    if (key == QLatin1String("download")) info.download = value;
    if (key == QLatin1String("total")) info.total = value;
    if (key == QLatin1String("expire")) info.expire = value;
  }
  return info;
}

std::optional<QString> fileNameFromContentDisposition(const std::optional<QString>& header) {
  if (!header) return std::nullopt;
  const auto parameters = headerParameters(*header);
  std::optional<QString> name;
  if (auto extended = parameters.find(QStringLiteral("filename*")); extended != parameters.end()) {
    const QStringList fields = extended->second.split(QStringLiteral("''"));
    // A broken encoding falls back to the plain name instead of failing the download.
    if (fields.size() >= 2) name = percentDecoded(fields[1]);
  }
  if (!name) {
    if (auto plain = parameters.find(QStringLiteral("filename")); plain != parameters.end()) {
      name = plain->second;
    }
  }
  if (name && name->isEmpty()) return std::nullopt;
  return name;
}

bool looksLikeHtml(const QString& text) {
  const QStringView start = QStringView(text).trimmed();
  if (start.startsWith(u"<!doctype html", Qt::CaseInsensitive) ||
      start.startsWith(u"<html", Qt::CaseInsensitive)) {
    return true;
  }
  // From one '<' to the next: a case-insensitive contains() folds every character of a text that
  // can be megabytes long, where a subscription has few or no '<' at all.
  for (qsizetype at = start.indexOf(u'<'); at >= 0; at = start.indexOf(u'<', at + 1)) {
    const QStringView tag = start.sliced(at);
    if (tag.startsWith(u"<head", Qt::CaseInsensitive) ||
        tag.startsWith(u"<body", Qt::CaseInsensitive)) {
      return true;
    }
  }
  return false;
}

}  // namespace nerovik::profiles
