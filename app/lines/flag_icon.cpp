#include "app/lines/flag_icon.h"

#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <cmath>

namespace nerovik::lines {
namespace {

constexpr std::array<const char*, 65> kFlagCodes = {
    "ae", "ar", "at", "au", "bd", "be", "bg", "br", "ca", "ch", "cl", "cn", "co",
    "cz", "de", "dk", "ee", "eg", "fi", "fr", "gb", "gr", "hk", "hu", "id", "ie",
    "il", "in", "ir", "is", "it", "jp", "kh", "kr", "kz", "lt", "lu", "lv", "mn",
    "mo", "my", "ng", "nl", "no", "np", "nz", "pe", "ph", "pk", "pl", "pt", "ro",
    "ru", "sa", "se", "sg", "si", "sk", "th", "tr", "tw", "ua", "us", "vn", "za"};

// The flag inside rounded corners: what lies outside them turns transparent.
QImage rounded(const QImage& flag, int radius) {
  QImage shaped(flag.size(), QImage::Format_ARGB32_Premultiplied);
  shaped.fill(Qt::transparent);
  QPainter painter(&shaped);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(flag);
  painter.drawRoundedRect(QRectF(QPointF(0, 0), flag.size()), radius, radius);
  return shaped;
}

}  // namespace

QStringList flagCodes() {
  QStringList codes;
  for (const char* code : kFlagCodes)
    codes << QString::fromLatin1(code);
  return codes;
}

bool hasFlag(const QString& code) {
  const QString lower = code.toLower();
  for (const char* known : kFlagCodes)
    if (lower == QLatin1String(known)) return true;
  return false;
}

QString flagResource(const QString& code) {
  return QStringLiteral(":/nerovik/assets/flags/") + code.toLower() + QStringLiteral(".svg");
}

FlagGeometry flagGeometry(double size) {
  FlagGeometry flag;
  flag.width = 2 * static_cast<int>(std::lround(size / 2));
  flag.height = static_cast<int>(std::lround(flag.width * 3.0 / 4));
  flag.radius = flag.width >= 30 ? 5 : 3;
  return flag;
}

QString flagBadgeText(const QString& code) {
  return code.left(2).toUpper();
}

QImage renderFlag(const QString& code, QSize pixels) {
  if (!hasFlag(code) || pixels.isEmpty()) return {};
  QSvgRenderer picture(flagResource(code));
  if (!picture.isValid()) return {};
  const QSizeF natural = picture.defaultSize();
  if (natural.isEmpty()) return {};
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Cover the rectangle; the image's bounds clip what lies outside, which also holds the
  // pictures' own clip paths (QtSvg draws them unclipped) to the flag.
  const double scale =
      std::max(pixels.width() / natural.width(), pixels.height() / natural.height());
  const QSizeF drawn = natural * scale;
  const QRectF target(
      QPointF((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2), drawn);
  {
    QPainter painter(&image);
    picture.render(&painter, target);
  }
  // Where two shapes of a flag meet, each covers the pixel only in part, and the smoothed edges
  // leave a half-transparent seam. A pixel the picture touches at all is made opaque in its
  // blended colour (the flags are solid pictures; only Nepal's outline gets harder).
  QImage straight = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < straight.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(straight.scanLine(y));
    for (int x = 0; x < straight.width(); ++x)
      if (qAlpha(line[x]) > 0) line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), 255);
  }
  return straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  // "<code>/<width>x<height>"
  const QString code = id.section('/', 0, 0);
  const QStringList dimensions = id.section('/', 1, 1).split('x');
  const int width = dimensions.value(0).toInt();
  const int height = dimensions.value(1).toInt();
  const auto key = std::make_tuple(code.toLower(), width, height);
  QImage image;
  {
    std::lock_guard hold(lock_);
    if (auto found = rasters_.find(key); found != rasters_.end()) image = found->second;
  }
  if (image.isNull()) {
    image = renderFlag(code, QSize(width, height));
    if (!image.isNull()) {
      image = rounded(image, flagGeometry(width).radius);
      std::lock_guard hold(lock_);
      rasters_.emplace(key, image);
    }
  }
  if (size != nullptr) *size = image.size();
  return image;
}

}  // namespace nerovik::lines
