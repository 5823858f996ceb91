#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace nerovik::support {

// A multipart/form-data body with its parts in the order they were added (the chat service
// reads the message fields before the file).
class MultipartForm {
 public:
  explicit MultipartForm(QByteArray boundary);

  void addField(const QByteArray& name, const QByteArray& value);
  void addFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType,
               const QByteArray& bytes);

  // "multipart/form-data; boundary=<boundary>"
  QByteArray contentType() const;
  // The parts and the closing boundary.
  QByteArray body() const;

 private:
  QByteArray boundary_;
  QByteArray parts_;
};

// The content type a picture part is sent with: the given MIME type when it is "<type>/<sub>"
// with a non-empty type; else the type belonging to the file name's extension; else
// "application/octet-stream".
QByteArray attachmentContentType(const QString& mimeType, const QString& fileName);

}  // namespace nerovik::support
