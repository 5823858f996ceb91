#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <functional>

#ifdef __linux__
#include <filesystem>
#include <fstream>
#include <string>
#endif

namespace nerovik::runtime {

// Runs Qt's event loop until `done` holds or `limitMs` of real time has passed; tells which.
// The loop sleeps while no event comes and looks at `done` at least every 5 ms: spinning here
// would take a whole core from what the test waits for (the core, a fake server), and on a
// two-core machine running tests side by side that starves them into time-outs.
inline bool runUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  QElapsedTimer timer;
  timer.start();
  QTimer wake;
  wake.start(5);
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the event loop until no worker job runs and a few rounds passed quietly, or `limitMs`
// ran out. For tests before they drop what the jobs resume: a coroutine resumed after the
// objects it uses are gone, or never resumed, is a fault or a leak.
inline void settleWorkerJobs(int limitMs = 10'000) {
  QElapsedTimer elapsed;
  elapsed.start();
  int quiet = 0;
  while (quiet < 5 && elapsed.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
      ++quiet;
    } else {
      quiet = 0;
      QThread::msleep(5);
    }
  }
}

// Runs the event loop until nothing happened for `quietMs` (replies still on their way have
// come in), or `limitMs` ran out. For tests that end while a request they did not await runs.
inline void settleEventLoop(int quietMs = 300, int limitMs = 5'000) {
  QElapsedTimer elapsed;
  elapsed.start();
  QElapsedTimer quiet;
  quiet.start();
  while (quiet.elapsed() < quietMs && elapsed.elapsed() < limitMs) {
    if (QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
      quiet.restart();
    } else {
      QThread::msleep(5);
    }
  }
}

// Ends the worker pool's threads and waits until they are gone from the process. Qt reports a
// pool thread ended before its thread-exit handlers ran (OpenSSL frees a thread's error state in
// one); a test process that exits in that gap has the leak checker report the state as lost.
inline void endWorkerThreads(int limitMs = 5'000) {
  QThreadPool::globalInstance()->waitForDone(limitMs);
#ifdef __linux__
  const auto poolThreadRuns = [] {
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "Thread (pooled)") {
        return true;
      }
    }
    return false;
  };
  QElapsedTimer elapsed;
  elapsed.start();
  while (poolThreadRuns() && elapsed.elapsed() < limitMs) {
    QThread::msleep(2);
  }
#endif
}

}  // namespace nerovik::runtime
