/*
 * Redacts each text once and before both outputs, so the console and the sink get the same line.
 */
#include "app/shell/app_log.h"

#include <QtDebug>

#include "app/shell/now_text.h"
#include "app/shell/redactor.h"

namespace nerovik::shell {
namespace {

// Built on first use, so a log call made during static initialisation finds a valid, empty sink.
AppLog::EntrySink& entrySink() {
  static AppLog::EntrySink sink;
  return sink;
}

}  // namespace

void AppLog::log(const QString& text) {
  const QString line = QStringLiteral("[Nerovik] ") + Redactor::redact(text);
  qDebug().noquote() << line;
  if (auto& sink = entrySink()) {
    records::Log entry;
    entry.logLevel = records::LogLevel::app;
    entry.payload = line.toStdString();
    entry.dateTime = nowText().toStdString();
    sink(entry);
  }
}

void AppLog::setEntrySink(EntrySink sink) {
  entrySink() = std::move(sink);
}

}  // namespace nerovik::shell
