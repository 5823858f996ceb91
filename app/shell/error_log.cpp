#include "app/shell/error_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <exception>

#include "app/shell/iso_time.h"

namespace nerovik::shell {
namespace {

constexpr qint64 kRotateAboveBytes = 262144;

QString g_homeDir;
RedactText g_redact;
QtMessageHandler g_previousMessageHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;

void WriteLogLine(const QString& text) {
  std::fprintf(stderr, "[Nerovik] %s\n", text.toUtf8().constData());
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    QString label = context.function ? QString::fromUtf8(context.function)
                                     : QString::fromUtf8(context.category ? context.category : "");
    AppendErrorLog(g_homeDir, message, QString(), label, g_redact);
  }
  if (g_previousMessageHandler) {
    g_previousMessageHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
}

void OnTerminate() {
  QString error = "unknown error";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
    }
  }
  WriteLogLine("uncaught: " + error + "\n");
  AppendErrorLog(g_homeDir, error, QString(), "uncaught async error", g_redact);
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

}  // namespace

void AppendErrorLog(const QString& homeDir, const QString& message, const QString& stackTrace,
                    const QString& label, const RedactText& redact) {
  try {
    const QString path = QDir(homeDir).filePath("nv-errors.log");
    QFile file(path);
    if (file.exists() && file.size() > kRotateAboveBytes) {
      QFile::remove(path + ".old");
      QFile::rename(path, path + ".old");
    }
    QString entry = LocalIsoText(QDateTime::currentDateTime()) + " " + message + "\n" + label +
                    "\n" + stackTrace + "\n\n";
    if (redact) entry = redact(entry);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(entry.toUtf8());
    file.flush();
  } catch (...) {
    // The error log is the last resort; a failure here has nowhere else to go.
  }
}

void InstallErrorHandlers(QString homeDir, RedactText redact) {
  g_homeDir = std::move(homeDir);
  g_redact = std::move(redact);
  g_previousMessageHandler = qInstallMessageHandler(OnQtMessage);
  g_previousTerminate = std::set_terminate(OnTerminate);
}

}  // namespace nerovik::shell
