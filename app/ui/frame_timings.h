#pragma once

#include <QObject>

class QQuickWindow;

namespace nerovik::ui {

class PerfRecorder;

// Feeds the recorder from a window: each frame's timings (synchronising the scene is the build,
// rendering it the raster, frame start to swap the total), the pointer activity and the view's
// size. The window's render thread only stamps times; the recorder is fed on the GUI thread.
void attachPerfSources(QQuickWindow& window, PerfRecorder& recorder);

}  // namespace nerovik::ui
