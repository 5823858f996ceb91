#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rlottie {
class Animation;
}

// The earth animation behind the sign-in globe, "assets/animations/earth.json": split into the
// flat strip of land and cities, the layers behind the globe and those in front of it, plus the
// globe's geometry; and drawn with rlottie, whose colour overrides by key path give the dark look.
namespace nerovik::lines {

struct EarthAnimationParts {
  QSizeF size;
  double duration = 0;  // seconds
  // Lottie documents: the strip alone (1372 x 331), the layers behind, the layers in front.
  std::string outlines;
  std::string back;
  std::string front;
  QPointF centre;
  double radius = 0;
  double globeScale = 0;
  QPointF stripAnchor;
  double stripScale = 0;
  std::vector<std::pair<double, double>> spin;  // (progress 0..1, angle in degrees)
  double stripStartX = 0;
  double stripEndX = 0;
};

inline constexpr int kEarthStripWidth = 1372;
inline constexpr int kEarthStripHeight = 331;

// Splits the asset's text (the work for a background worker); none when it lacks the strip
// layer, its parent or grandparent, the mask ellipse, or a value of the expected type.
std::optional<EarthAnimationParts> splitEarthAnimation(const std::string& text);

// The strip at `scale` (ceil(1372 scale) x ceil(331 scale) pixels, premultiplied ARGB, first
// frame); in the dark look the cities and the land take their dark colours.
QImage renderEarthStrip(const EarthAnimationParts& parts, double scale, bool dark);
// One of the other two documents at `size`; in the dark look the two lines take theirs.
QImage renderEarthLayers(const std::string& document, QSize size, bool dark, int frame = 0);

// One of those two documents parsed once, for drawing frame after frame.
class EarthLayers {
 public:
  EarthLayers(const std::string& document, bool dark);
  ~EarthLayers();
  EarthLayers(const EarthLayers&) = delete;
  EarthLayers& operator=(const EarthLayers&) = delete;

  bool isValid() const { return animation_ != nullptr; }
  int frameCount() const;
  double framesPerSecond() const;
  QImage render(QSize size, int frame) const;

 private:
  std::unique_ptr<rlottie::Animation> animation_;
};

}  // namespace nerovik::lines
