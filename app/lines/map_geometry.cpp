#include "app/lines/map_geometry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace nerovik::lines {
namespace {

// Reads the number at `at` (an optional "-", then digits and "."); false when there is none.
bool readNumber(const QString& text, qsizetype& at, double& value) {
  const qsizetype start = at;
  if (at < text.size() && text[at] == '-') ++at;
  while (at < text.size() && (text[at].isDigit() || text[at] == '.'))
    ++at;
  bool ok = false;
  value = QStringView(text).mid(start, at - start).toDouble(&ok);
  return ok;
}

void parseOne(const QString& figure, std::vector<MapSubpath>& into) {
  QPainterPath path;
  bool relative = false;
  bool started = false;
  QPointF current;
  double pending = 0;
  bool havePending = false;
  for (qsizetype at = 0; at < figure.size();) {
    const QChar c = figure[at];
    if (c == 'M') {
      relative = false;
      havePending = false;
      ++at;
      double x = 0, y = 0;
      auto skip = [&] {
        while (at < figure.size() && (figure[at] == ' ' || figure[at] == ','))
          ++at;
      };
      skip();
      if (!readNumber(figure, at, x)) continue;
      skip();
      if (!readNumber(figure, at, y)) continue;
      current = {x, y};
      path.moveTo(current);
      started = true;
    } else if (c == 'l') {
      relative = true;
      ++at;
    } else if (c == 'Z' || c == 'z') {
      path.closeSubpath();
      ++at;
    } else if (c == '-' || c.isDigit() || c == '.') {
      double value = 0;
      if (!readNumber(figure, at, value)) {
        ++at;
        continue;
      }
      if (!havePending) {
        pending = value;
        havePending = true;
        continue;
      }
      havePending = false;
      const QPointF point = relative ? current + QPointF(pending, value) : QPointF(pending, value);
      if (started) path.lineTo(point);
      current = point;
    } else {
      ++at;  // blanks, commas and anything else separate
    }
  }
  if (!path.isEmpty()) into.push_back({path.boundingRect(), path});
}

bool overlaps(const QRectF& a, const QRectF& b) {
  return a.right() > b.left() && a.left() < b.right() && a.bottom() > b.top() &&
         a.top() < b.bottom();
}

QPainterPath within(const std::vector<MapSubpath>& figures, const QRectF& area) {
  QPainterPath path;
  for (const MapSubpath& figure : figures)
    if (overlaps(figure.bounds, area)) path.addPath(figure.path);
  return path;
}

}  // namespace

std::vector<MapSubpath> parseMapPath(const QString& text) {
  std::vector<MapSubpath> figures;
  qsizetype start = text.indexOf('M');
  while (start >= 0) {
    const qsizetype next = text.indexOf('M', start + 1);
    parseOne(text.mid(start, next < 0 ? -1 : next - start), figures);
    start = next;
  }
  return figures;
}

std::optional<MapGeometry> MapGeometry::read(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  if (!object.value("land").isString() || !object.value("border").isString() ||
      !object.value("hl").isObject())
    return std::nullopt;
  const QJsonObject highlights = object.value("hl").toObject();
  for (auto entry = highlights.begin(); entry != highlights.end(); ++entry)
    if (!entry.value().isString()) return std::nullopt;
  MapGeometry geometry;
  geometry.landText_ = object.value("land").toString();
  geometry.borderText_ = object.value("border").toString();
  return geometry;
}

MapGeometry* MapGeometry::shared() {
  static std::optional<MapGeometry> geometry = [] {
    QFile file(QStringLiteral(":/nerovik/assets/map/geom.json"));
    return file.open(QIODevice::ReadOnly) ? read(file.readAll()) : std::nullopt;
  }();
  return geometry ? &*geometry : nullptr;
}

std::pair<QPainterPath, QPainterPath> MapGeometry::pathsFor(const QRectF& viewport) {
  for (const auto& [rect, paths] : windows_)
    if (rect == viewport) return paths;
  if (!land_) land_ = parseMapPath(landText_);
  if (!border_) border_ = parseMapPath(borderText_);
  const QRectF area = viewport.adjusted(-2, -2, 2, 2);
  std::pair<QPainterPath, QPainterPath> paths{within(*land_, area), within(*border_, area)};
  if (windows_.size() >= kViewportsKept) windows_.pop_front();
  windows_.emplace_back(viewport, paths);
  return paths;
}

}  // namespace nerovik::lines
