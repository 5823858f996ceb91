#pragma once
// Small helpers shared by the storage tests: file contents and the lines the app logged.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "app/shell/app_log.h"

namespace nerovik::storage::testing {

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(bytes);
}

// Every file name in `dir`, sorted, hidden ones included.
inline QStringList filesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Collects AppLog lines (without the "[Nerovik] " prefix) while it lives.
class LogCapture {
 public:
  LogCapture() {
    shell::AppLog::setEntrySink([this](const records::Log& entry) {
      QString line = QString::fromStdString(entry.payload);
      lines.append(line.mid(QStringLiteral("[Nerovik] ").size()));
    });
  }
  ~LogCapture() { shell::AppLog::setEntrySink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines;
};

}  // namespace nerovik::storage::testing
