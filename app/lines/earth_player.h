#pragma once

#include <QImage>
#include <QRectF>
#include <memory>
#include <optional>

#include "app/lines/earth_animation.h"
#include "app/ui/earth_frames.h"

namespace nerovik::lines {

// The process's earth animation, split once on a worker, drawn frame by frame for the animated
// earth of the sign-in page. Each frame: the layers behind the globe, the strip of land and
// cities cut to the globe's circle, turned and slid by that frame's keys, and the layers in
// front. The strip is rendered once per scale and look and reused by every frame.
class EarthPlayer final : public ui::EarthFrames {
  Q_OBJECT

 public:
  // The one player; the first call starts reading and splitting the asset.
  static EarthPlayer& shared();

  bool isReady() const override { return parts_.has_value(); }
  int frameCount() const override;
  double framesPerSecond() const override;
  void paint(QPainter& painter, const QRectF& target, int frame, bool dark,
             double pixelRatio) override;

  // Where the strip sits and how it is turned at `progress` (0 to 1) through the turn.
  double stripXAt(double progress) const;
  double spinAt(double progress) const;

 private:
  EarthPlayer();
  void start();
  void take(std::optional<EarthAnimationParts> parts);

  // The layers and the strip of one look (light or dark).
  struct Look {
    std::unique_ptr<EarthLayers> back;
    std::unique_ptr<EarthLayers> front;
    QImage strip;
    double stripScale = 0;
  };
  // The globe's circle, opaque inside, at the last size drawn.
  const QImage& circleMask(QSize pixels);

  std::optional<EarthAnimationParts> parts_;
  Look looks_[2];
  QImage mask_;
};

// The strip's raster scale for a globe drawn `pixelsPerUnit` device pixels per unit of the
// animation: rounded to steps of 0.05, at least 0.5, and never wider than 4000 pixels.
double earthStripScale(const EarthAnimationParts& parts, double pixelsPerUnit);

}  // namespace nerovik::lines
