#pragma once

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

}  // namespace nerovik::runtime
