/*
 * Qt Quick's frame signals fill one shared FrameTiming in steps: synchronising clears it and
 * stamps the start, later signals stamp their own field, and the swap queues a copy to the
 * window's thread. An event filter reports pointer input as it arrives. The recorder is held by
 * pointer and reference, so it must outlive the window.
 */
#include "app/ui/frame_timings.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QMutex>
#include <QPointer>
#include <QQuickWindow>
#include <memory>

#include "app/ui/perf_recorder.h"

namespace nerovik::ui {
namespace {

// The time stamps of the frame being drawn, written on the render thread.
struct FrameClock {
  // Started once on attaching and not restarted, so the stamps of different frames share one time
  // base.
  QElapsedTimer clock;
  QMutex lock;
  FrameTiming current;
  Micros now() const { return clock.nsecsElapsed() / 1000; }
};

class PointerCounter : public QObject {
 public:
  explicit PointerCounter(PerfRecorder& recorder, QObject* parent)
      : QObject(parent), recorder_(recorder) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::HoverMove:
        recorder_.onPointerEvent(PointerKind::hover);
        break;
      case QEvent::Wheel:
        recorder_.onPointerEvent(PointerKind::scroll);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::TouchBegin:
        recorder_.onPointerEvent(PointerKind::press);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  PerfRecorder& recorder_;
};

}  // namespace

void attachPerfSources(QQuickWindow& window, PerfRecorder& recorder) {
  auto frames = std::make_shared<FrameClock>();
  frames->clock.start();
  // Makes a slot that stamps the given field; its shared pointer keeps the clock alive as long as
  // the connection.
  auto stamp = [frames](Micros FrameTiming::*field) {
    return [frames, field] {
      QMutexLocker guard(&frames->lock);
      frames->current.*field = frames->now();
    };
  };
  // The frame starts when the GUI thread begins to synchronise the scene with the renderer.
  QObject::connect(
      &window, &QQuickWindow::beforeSynchronizing, &window,
      [frames] {
        QMutexLocker guard(&frames->lock);
        frames->current = FrameTiming{};
        frames->current.vsyncStart = frames->now();
        frames->current.buildStart = frames->current.vsyncStart;
      },
      Qt::DirectConnection);
  // A queued slot would stamp the time of its delivery, not the moment of the signal, hence the
  // direct connections.
  QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window,
                   stamp(&FrameTiming::buildFinish), Qt::DirectConnection);
  QObject::connect(&window, &QQuickWindow::beforeRendering, &window,
                   stamp(&FrameTiming::rasterStart), Qt::DirectConnection);
  QPointer<QQuickWindow> guarded(&window);
  PerfRecorder* target = &recorder;
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [frames, guarded, target] {
        // Copied under the lock, so the queued call carries this frame's values even if the next
        // frame has started.
        FrameTiming done;
        {
          QMutexLocker guard(&frames->lock);
          frames->current.rasterFinish = frames->now();
          done = frames->current;
        }
        // Zero means that no synchronising was stamped, so the frame has no start to measure from.
        if (done.vsyncStart == 0 || !guarded) return;
        QMetaObject::invokeMethod(
            guarded, [target, done] { target->onFrameTimings({done}); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  window.installEventFilter(new PointerCounter(recorder, &window));
  recorder.setViewSource([guarded]() -> std::optional<PerfRecorder::View> {
    // The size is in physical pixels: 800 by 600 at ratio 1.5 gives 1200 by 900.
    if (!guarded) return std::nullopt;
    const double ratio = guarded->devicePixelRatio();
    return PerfRecorder::View{ratio, QSizeF(guarded->size()) * ratio};
  });
}

}  // namespace nerovik::ui
