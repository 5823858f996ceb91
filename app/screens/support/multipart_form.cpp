/*
 * Builds a form upload as one growing byte string: each added part is appended to parts_ behind
 * its own boundary line, and body() returns a copy with the closing boundary. Names are escaped on
 * the way in, while values, content types and file bytes go in unchanged. The request must carry
 * contentType() of the same object, because its reader finds the parts by that boundary.
 */
#include "app/screens/support/multipart_form.h"

#include <QMimeDatabase>

namespace nerovik::support {
namespace {

// A quoted-string of a Content-Disposition parameter: quotes and line breaks would end it.
QByteArray quotedParameter(const QByteArray& value) {
  // For example a"b becomes a%22b, and a CR LF pair becomes two spaces.
  QByteArray quoted;
  for (const char c : value) {
    if (c == '"')
      quoted += "%22";
    else if (c == '\r' || c == '\n')
      quoted += ' ';
    else
      quoted += c;
  }
  return quoted;
}

}  // namespace

// The boundary must not occur inside a value or a file, since a reader would end the part there.
MultipartForm::MultipartForm(QByteArray boundary) : boundary_(std::move(boundary)) {}

void MultipartForm::addField(const QByteArray& name, const QByteArray& value) {
  parts_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
            quotedParameter(name) + "\"\r\n\r\n" + value + "\r\n";
}

void MultipartForm::addFile(const QByteArray& name, const QString& fileName,
                            const QByteArray& contentType, const QByteArray& bytes) {
  parts_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
            quotedParameter(name) + "\"; filename=\"" + quotedParameter(fileName.toUtf8()) +
            "\"\r\nContent-Type: " + contentType + "\r\n\r\n" + bytes + "\r\n";
}

QByteArray MultipartForm::contentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

QByteArray MultipartForm::body() const {
  return parts_ + "--" + boundary_ + "--\r\n";
}

QByteArray attachmentContentType(const QString& mimeType, const QString& fileName) {
  const qsizetype slash = mimeType.indexOf(QLatin1Char('/'));
  // "/png" (slash at 0) and "png" (no slash, -1) both fall through to the file name.
  if (slash >= 1) return mimeType.toUtf8();
  // MatchExtension judges by the name alone, so the file need not exist here.
  const QMimeType byName = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  if (byName.isValid() && !byName.isDefault()) return byName.name().toUtf8();
  return "application/octet-stream";
}

}  // namespace nerovik::support
