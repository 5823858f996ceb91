#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

namespace nerovik::runtime {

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

}  // namespace nerovik::runtime
