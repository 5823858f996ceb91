#pragma once

#include <QObject>
#include <QRectF>

class QPainter;

namespace nerovik::ui {

// What draws the frames of the animated earth. The interface only names it: the lines library
// owns the earth animation and installs its player here before the pages load.
class EarthFrames : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // False until the animation has loaded; `readyChanged` tells when that changes.
  virtual bool isReady() const = 0;
  // Frames of one turn, and how many of them a second shows.
  virtual int frameCount() const = 0;
  virtual double framesPerSecond() const = 0;
  // Frame `frame` fitted (contain) and centred in `target`, for a device of `pixelRatio`; `dark`
  // gives the look made for the dark palette.
  virtual void paint(QPainter& painter, const QRectF& target, int frame, bool dark,
                     double pixelRatio) = 0;

 signals:
  void readyChanged();
};

// The installed player, or none.
EarthFrames* earthFrames();
// Installs `frames` (not owned; nullptr removes it).
void setEarthFrames(EarthFrames* frames);

}  // namespace nerovik::ui
