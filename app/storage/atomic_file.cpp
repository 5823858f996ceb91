#include "app/storage/atomic_file.h"

#include <QFile>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace nerovik::storage {
namespace {

// QFile::flush only empties Qt's buffer; without this the rename can reach the disk before the
// data does and a power loss leaves an empty file under the final name.
bool syncToDisk(QFile& file) {
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
  throw std::runtime_error((what + " " + path + ": " + reason).toStdString());
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& data) {
  const QString temporary = path + QStringLiteral(".tmp");
  {
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      fail(QStringLiteral("cannot open"), temporary, file.errorString());
    }
    if (file.write(data) != data.size() || !file.flush() || !syncToDisk(file)) {
      const QString reason = file.errorString();
      file.close();
      QFile::remove(temporary);
      fail(QStringLiteral("cannot write"), temporary, reason);
    }
  }
  // QFile::rename refuses to replace an existing file; std::filesystem::rename replaces it in
  // one step on both systems.
  std::error_code error;
  std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                          std::filesystem::path(path.toStdU16String()), error);
  if (error) {
    QFile::remove(temporary);
    fail(QStringLiteral("cannot replace"), path, QString::fromStdString(error.message()));
  }
}

}  // namespace nerovik::storage
