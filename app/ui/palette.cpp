#include "app/ui/palette.h"

#include <cmath>

namespace nerovik::ui {
namespace {

QColor argb(quint32 value) {
  return QColor::fromRgba(value);
}

QColor composite(const QColor& top, const QColor& base) {
  const double a = top.alphaF();
  const double baseA = base.alphaF();
  const double outA = a + baseA * (1 - a);
  if (outA <= 0) return QColor(0, 0, 0, 0);
  auto channel = [&](double t, double b) { return (t * a + b * baseA * (1 - a)) / outA; };
  QColor out;
  out.setRgbF(static_cast<float>(channel(top.redF(), base.redF())),
              static_cast<float>(channel(top.greenF(), base.greenF())),
              static_cast<float>(channel(top.blueF(), base.blueF())), static_cast<float>(outA));
  return out;
}

// The base records: the values the derivation below does not replace.
Palette lightBase() {
  Palette p;
  p.dark = false;
  p.canvas = argb(0xFFF3F6FA);
  p.canvasAlt = argb(0xFFE6EBF2);
  p.surface = argb(0xFFFFFFFF);
  p.surfaceAlt = argb(0xFFF2F4F8);
  p.outline = argb(0xFFD1D1D6);
  p.textPrimary = argb(0xFF0D0D12);
  p.textSecondary = argb(0xFF5F6070);
  p.textTertiary = argb(0xFF9A9BAB);
  p.divider = argb(0x140F0F28);
  p.border = argb(0x260F0F28);
  p.primary = argb(0xFF2F8CFF);
  p.primaryStrong = argb(0xFF1F74E6);
  p.blueGrey1 = argb(0xFFCFE0F3);
  p.blueGrey2 = argb(0xFFFBFCFE);
  p.blueGrey3 = argb(0xFFC3D5EA);
  p.blueGrey4 = argb(0xFFE3EAF3);
  p.primarySoft = argb(0x2B2F8CFF);
  p.blueBright = argb(0xFF2F8CFF);
  p.greyMid = argb(0xFF6B707A);
  p.accent = argb(0xFF2F8CFF);
  p.info = argb(0xFF56AEFF);
  p.error = argb(0xFFEF4444);
  return p;
}

Palette darkBase() {
  Palette p;
  p.dark = true;
  p.canvas = argb(0xFF090B10);
  p.canvasAlt = argb(0xFF26262B);
  p.surface = argb(0xFF1C1C1F);
  p.surfaceAlt = argb(0xFF26262B);
  p.outline = argb(0xFF2C2C2E);
  p.textPrimary = argb(0xFFF5F5F7);
  p.textSecondary = argb(0xFFA1A1AA);
  p.textTertiary = argb(0xFF6E6E78);
  p.divider = argb(0x14FFFFFF);
  p.border = argb(0x24FFFFFF);
  p.primary = argb(0xFF3E8EF7);
  p.primaryStrong = argb(0xFF2F7AE0);
  p.blueGrey1 = argb(0xFF141A24);
  p.blueGrey2 = argb(0xFF2F3A4D);
  p.blueGrey3 = argb(0xFF3A475D);
  p.blueGrey4 = argb(0xFF283244);
  p.primarySoft = argb(0x3D3E8EF7);
  p.blueBright = argb(0xFF5AA8FF);
  p.greyMid = argb(0xFF9A9FA8);
  p.accent = argb(0xFF3E8EF7);
  p.info = argb(0xFF5AA8FF);
  p.error = argb(0xFFF87171);
  return p;
}

QColor backgroundOf(bool dark) {
  return dark ? argb(0xFF0B111B) : argb(0xFFE8F1FB);
}

Palette derive(Palette b) {
  Palette p = b;
  p.onPrimary = argb(0xFFFFFFFF);
  p.onAccent = argb(0xFFFFFFFF);
  p.success = argb(0xFF16B364);
  p.barrier = argb(0x00000000);
  p.warning = argb(0xFFF59E0B);
  p.primarySoft = composite(b.primarySoft, b.blueGrey2);
  p.card = b.surface;
  p.hairline = b.border;
  p.hairlineWidth = 1.0;
  p.surfaceSolid = composite(b.dark ? argb(0xFA1C1C1F) : argb(0xFAFFFFFF), backgroundOf(b.dark));
  p.glassHigh = b.dark ? argb(0xD92C2C32) : argb(0xC7FFFFFF);
  p.glassLow = b.dark ? argb(0xCC1C1C20) : argb(0xA6FFFFFF);
  return p;
}

}  // namespace

QColor Palette::background() const {
  return backgroundOf(dark);
}

QColor Palette::midColor() const {
  auto mid = [](float a, float b) { return (a + b) / 2; };
  QColor halfway;
  halfway.setRgbF(
      mid(glassHigh.redF(), glassLow.redF()), mid(glassHigh.greenF(), glassLow.greenF()),
      mid(glassHigh.blueF(), glassLow.blueF()), mid(glassHigh.alphaF(), glassLow.alphaF()));
  return flattenOnBackground(*this, halfway);
}

const Palette& Palette::lightPalette() {
  static const Palette palette = derive(lightBase());
  return palette;
}

const Palette& Palette::darkPalette() {
  static const Palette palette = derive(darkBase());
  return palette;
}

QColor flattenOnBackground(const Palette& palette, const QColor& colour) {
  return flattenOnBackground(palette, colour, palette.background());
}

QColor flattenOnBackground(const Palette&, const QColor& colour, const QColor& base) {
  if (colour.alpha() == 0 || colour.alpha() == 255) return colour;
  return composite(colour, base);
}

QColor tintOver(const QColor& colour, double opacity, const QColor& base) {
  QColor translucent = colour;
  translucent.setAlphaF(static_cast<float>(opacity));
  if (translucent.alpha() == 0 || translucent.alpha() == 255) return translucent;
  return composite(translucent, base);
}

QColor toastBackground(const Palette& palette) {
  return flattenOnBackground(palette, palette.dark ? argb(0xF22C2C2E) : argb(0xEB1C1C1E));
}

NumberTextStyle numberTextStyle(const QColor& colour, double size, int weight, double lineHeight) {
  NumberTextStyle style;
  style.colour = colour;
  style.size = size;
  style.weight = weight == 400 ? 600 : weight;
  style.lineHeight = lineHeight;
  style.letterSpacing = size >= 20 ? -0.4 : 0;
  return style;
}

}  // namespace nerovik::ui
