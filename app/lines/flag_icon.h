#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <tuple>

// The flags of the regions lines are in: the pictures shipped with the app, drawn once per code
// and pixel size for the life of the process.
namespace nerovik::lines {

// The codes with a flag picture, lower case.
QStringList flagCodes();
bool hasFlag(const QString& code);
// Where a code's picture lives among the app's resources.
QString flagResource(const QString& code);

// A flag drawn `size` wide: the width made even, three quarters of it high, corners of 5 from
// 30 px on, else 3.
struct FlagGeometry {
  int width = 0;
  int height = 0;
  int radius = 0;
  bool operator==(const FlagGeometry&) const = default;
};
FlagGeometry flagGeometry(double size);

// What a code without a picture shows: its first two letters upper-cased ("" for no code).
QString flagBadgeText(const QString& code);

// The code's picture scaled to cover exactly `pixels` and centred; a null image when the code has
// no picture or it does not load (a later call tries again).
QImage renderFlag(const QString& code, QSize pixels);

// "image://flags/<code>/<width>x<height>" for the pages: the flag with its corners rounded as
// flagGeometry says, each raster made once and kept. The engine may call it on its loader
// threads, hence the lock.
class FlagImageProvider : public QQuickImageProvider {
 public:
  FlagImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  std::mutex lock_;
  std::map<std::tuple<QString, int, int>, QImage> rasters_;
};

}  // namespace nerovik::lines
