#pragma once
// Helpers of the panel tests: running Qt's loop until a coroutine is done, keeping what it gave
// or the failure it threw, and the app log lines and debug output of one test.

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/settle.h"
#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"

namespace nerovik::panel::testing {

// Runs Qt's event loop until `done` holds or `limitMs` of real time has passed.
inline bool runUntil(const std::function<bool()>& done, int limitMs = 15'000) {
  return runtime::runUntil(done, limitMs);
}

// What a coroutine ended with: its value, or the failure's text (and the panel's status).
template <class T>
struct Outcome {
  bool finished = false;
  std::optional<T> value;
  std::optional<std::string> error;
  std::optional<int> status;
};

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    T value = co_await std::move(task);
    out->value = std::move(value);
  } catch (const shell::PanelApiException& failure) {
    out->error = failure.what();
    out->status = failure.statusCode();
  } catch (const std::exception& failure) {
    out->error = failure.what();
  }
  out->finished = true;
}

// Starts `task` detached; the outcome fills in when it ends.
template <class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  capture<T>(std::move(task), out);
  return out;
}

// Starts `task` and runs the loop until it ends.
template <class T>
std::shared_ptr<Outcome<T>> finish(QCoro::Task<T> task, int limitMs = 15'000) {
  auto out = start<T>(std::move(task));
  runUntil([&] { return out->finished; }, limitMs);
  return out;
}

inline QCoro::Task<bool> completion(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// A task without a value ends with `true` or with its failure.
inline std::shared_ptr<Outcome<bool>> finish(QCoro::Task<> task, int limitMs = 15'000) {
  return finish<bool>(completion(std::move(task)), limitMs);
}

// The app log lines of one test, "[Nerovik] " left off.
class LogLines {
 public:
  LogLines() {
    shell::AppLog::setEntrySink([this](const records::Log& entry) {
      QString line = QString::fromStdString(entry.payload);
      if (line.startsWith(QLatin1String("[Nerovik] "))) line = line.mid(10);
      lines.append(line);
    });
  }
  ~LogLines() { shell::AppLog::setEntrySink({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  int count(const QString& text) const {
    int n = 0;
    for (const QString& line : lines)
      n += line.contains(text) ? 1 : 0;
    return n;
  }

  QStringList lines;
};

// Everything the debug console receives while it lives; still printed, for a failing test.
class DebugOutput {
 public:
  DebugOutput() {
    captured_ = &lines;
    previous_ = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
          *captured_ << text;
          if (previous_) previous_(type, context, text);
        });
  }
  ~DebugOutput() {
    qInstallMessageHandler(previous_);
    captured_ = nullptr;
  }
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;

  QStringList lines;

 private:
  static inline QStringList* captured_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace nerovik::panel::testing
