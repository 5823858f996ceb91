#include "app/lines/earth_player.h"

#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace nerovik::lines {

double earthStripScale(const EarthAnimationParts& parts, double pixelsPerUnit) {
  const double wanted = pixelsPerUnit * parts.globeScale * parts.stripScale;
  const double stepped = std::round(wanted * 20) / 20;
  return std::clamp(stepped, 0.5, 4000.0 / kEarthStripWidth);
}

EarthPlayer& EarthPlayer::shared() {
  static auto* player = [] {
    auto* made = new EarthPlayer();  // lives as long as the process
    made->start();
    return made;
  }();
  return *player;
}

EarthPlayer::EarthPlayer() = default;

void EarthPlayer::start() {
  QFile asset(QStringLiteral(":/nerovik/assets/animations/earth.json"));
  if (!asset.open(QIODevice::ReadOnly)) return;  // the globe stays empty
  // The split is a JSON transformation of the whole asset: off the interface's thread.
  QThreadPool::globalInstance()->start([this, text = asset.readAll().toStdString()] {
    auto parts = splitEarthAnimation(text);
    QMetaObject::invokeMethod(
        this, [this, parts = std::move(parts)]() mutable { take(std::move(parts)); },
        Qt::QueuedConnection);
  });
}

void EarthPlayer::take(std::optional<EarthAnimationParts> parts) {
  if (!parts) return;  // a broken asset: the globe stays empty
  // The layer documents are small: parsed here, once for each look.
  for (const bool dark : {false, true}) {
    Look& made = looks_[dark ? 1 : 0];
    made.back = std::make_unique<EarthLayers>(parts->back, dark);
    made.front = std::make_unique<EarthLayers>(parts->front, dark);
    if (!made.back->isValid() || !made.front->isValid()) return;
  }
  parts_ = std::move(parts);
  emit readyChanged();
}

int EarthPlayer::frameCount() const {
  return parts_ ? looks_[0].back->frameCount() : 0;
}

double EarthPlayer::framesPerSecond() const {
  return parts_ ? looks_[0].back->framesPerSecond() : 0;
}

const QImage& EarthPlayer::circleMask(QSize pixels) {
  if (mask_.size() == pixels) return mask_;
  mask_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  mask_.fill(Qt::transparent);
  QPainter circle(&mask_);
  circle.setRenderHint(QPainter::Antialiasing);
  circle.scale(pixels.width() / parts_->size.width(), pixels.height() / parts_->size.height());
  circle.setPen(Qt::NoPen);
  circle.setBrush(Qt::black);
  circle.drawEllipse(parts_->centre, parts_->radius, parts_->radius);
  return mask_;
}

double EarthPlayer::stripXAt(double progress) const {
  // The asset's position keys are linear.
  return parts_->stripStartX + (parts_->stripEndX - parts_->stripStartX) * progress;
}

double EarthPlayer::spinAt(double progress) const {
  const auto& keys = parts_->spin;
  if (keys.empty()) return 0;
  if (progress <= keys.front().first) return keys.front().second;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const auto& [to, angle] = keys[i];
    if (progress > to) continue;
    const auto& [from, start] = keys[i - 1];
    const double f = to > from ? (progress - from) / (to - from) : 1;
    return start + (angle - start) * f;  // linear, as the asset's keys are
  }
  return keys.back().second;
}

void EarthPlayer::paint(QPainter& painter, const QRectF& target, int frame, bool dark,
                        double pixelRatio) {
  if (!parts_ || target.isEmpty()) return;
  const QSizeF size = parts_->size;
  Look& chosen = looks_[dark ? 1 : 0];
  const int frames = std::max(1, chosen.back->frameCount());
  const double progress = static_cast<double>(frame % frames) / frames;

  // The animation fitted (contain) and centred in the target.
  const double k = std::min(target.width() / size.width(), target.height() / size.height());
  const QSizeF fitted = size * k;
  const QRectF r(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  const QSize pixels(static_cast<int>(std::ceil(fitted.width() * pixelRatio)),
                     static_cast<int>(std::ceil(fitted.height() * pixelRatio)));
  if (pixels.isEmpty()) return;

  const double stripScale = earthStripScale(*parts_, k * pixelRatio);
  if (chosen.strip.isNull() || chosen.stripScale != stripScale) {
    chosen.strip = renderEarthStrip(*parts_, stripScale, dark);
    chosen.stripScale = stripScale;
  }

  // The globe: the strip through the layers' transforms, cut to the circle by a smooth mask (a
  // clip path's edge is not smoothed).
  QImage globe(pixels, QImage::Format_ARGB32_Premultiplied);
  globe.fill(Qt::transparent);
  {
    QPainter disc(&globe);
    disc.setRenderHint(QPainter::SmoothPixmapTransform);
    disc.scale(pixels.width() / size.width(), pixels.height() / size.height());
    disc.translate(parts_->centre);
    disc.scale(parts_->globeScale, parts_->globeScale);
    disc.rotate(spinAt(progress));
    disc.translate(stripXAt(progress), 0);
    disc.scale(parts_->stripScale, parts_->stripScale);
    disc.translate(-parts_->stripAnchor);
    disc.scale(1 / stripScale, 1 / stripScale);
    // The strip is one turn of the earth and slides a whole strip's width through the loop:
    // the next turn follows it, so the globe never runs out of land.
    disc.drawImage(QPointF(0, 0), chosen.strip);
    disc.drawImage(QPointF(kEarthStripWidth * stripScale, 0), chosen.strip);
    disc.resetTransform();
    disc.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    disc.drawImage(QPointF(0, 0), circleMask(pixels));
  }

  painter.drawImage(r, chosen.back->render(pixels, frame % frames));
  painter.drawImage(r, globe);
  painter.drawImage(r, chosen.front->render(pixels, frame % frames));
}

}  // namespace nerovik::lines
