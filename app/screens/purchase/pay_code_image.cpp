#include "app/screens/purchase/pay_code_image.h"

#include <qrencode.h>

#include <QColor>
#include <QPainter>
#include <memory>

namespace nerovik::purchase {

QImage payCodeImage(const QString& text, int sizePx) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty() || sizePx <= 0) return {};
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
      QRcode_free);
  if (!code) return {};
  const int modules = code->width;
  QImage image(sizePx, sizePx, QImage::Format_RGB32);
  image.fill(QColor(0xFB, 0xFB, 0xFC));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QColor dark(0x0D, 0x0E, 0x10);
  // Module edges on whole pixels: each module spans from its own start to the next one's.
  const auto edge = [&](int index) { return index * sizePx / modules; };
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (!(code->data[y * modules + x] & 1)) continue;
      painter.fillRect(edge(x), edge(y), edge(x + 1) - edge(x), edge(y + 1) - edge(y), dark);
    }
  }
  return image;
}

}  // namespace nerovik::purchase
