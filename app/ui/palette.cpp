/*
 * Builds the light and dark colour sets and the helpers that turn translucent colours into opaque
 * ones. baseOf fills a Palette from a table, and derive then adds the members that are fixed or
 * computed from others; each finished set is kept in a static. The flattening functions and
 * midColor all end in composite, the one place where blending is done.
 */
#include "app/ui/palette.h"

#include <cmath>

namespace nerovik::ui {
namespace {

// fromRgba keeps the alpha byte, which QColor's plain QRgb constructor would drop.
QColor argb(quint32 value) {
  return QColor::fromRgba(value);
}

// Source-over on colours that are not premultiplied: channels are weighted by alpha, then divided
// by the resulting alpha. White at 0x80 over red 0xE8 gives 128 + 232 * 127 / 255, about 244
// (0xF4).
QColor composite(const QColor& top, const QColor& base) {
  const double a = top.alphaF();
  const double baseA = base.alphaF();
  const double outA = a + baseA * (1 - a);
  // Both colours fully transparent: returning here avoids a division by zero.
  if (outA <= 0) return QColor(0, 0, 0, 0);
  auto channel = [&](double t, double b) { return (t * a + b * baseA * (1 - a)) / outA; };
  QColor out;
  out.setRgbF(static_cast<float>(channel(top.redF(), base.redF())),
              static_cast<float>(channel(top.greenF(), base.greenF())),
              static_cast<float>(channel(top.blueF(), base.blueF())), static_cast<float>(outA));
  return out;
}

// The base colours: the values the derivation below does not replace, light and dark.
struct BaseColour {
  // A pointer to member lets one loop fill every field listed in the table. A new Palette colour
  // needs a row here or a line in derive, or it stays an invalid QColor.
  QColor Palette::*colour;
  quint32 light;
  quint32 dark;
};

constexpr BaseColour kBaseColours[] = {
    {&Palette::canvas, 0xFFF3F6FA, 0xFF090B10},
    {&Palette::canvasAlt, 0xFFE6EBF2, 0xFF26262B},
    {&Palette::surface, 0xFFFFFFFF, 0xFF1C1C1F},
    {&Palette::surfaceAlt, 0xFFF2F4F8, 0xFF26262B},
    {&Palette::outline, 0xFFD1D1D6, 0xFF2C2C2E},
    {&Palette::textPrimary, 0xFF0D0D12, 0xFFF5F5F7},
    {&Palette::textSecondary, 0xFF5F6070, 0xFFA1A1AA},
    {&Palette::textTertiary, 0xFF9A9BAB, 0xFF6E6E78},
    {&Palette::divider, 0x140F0F28, 0x14FFFFFF},
    {&Palette::border, 0x260F0F28, 0x24FFFFFF},
    {&Palette::primary, 0xFF2F8CFF, 0xFF3E8EF7},
    {&Palette::primaryStrong, 0xFF1F74E6, 0xFF2F7AE0},
    {&Palette::blueGrey1, 0xFFCFE0F3, 0xFF141A24},
    {&Palette::blueGrey2, 0xFFFBFCFE, 0xFF2F3A4D},
    {&Palette::blueGrey3, 0xFFC3D5EA, 0xFF3A475D},
    {&Palette::blueGrey4, 0xFFE3EAF3, 0xFF283244},
    {&Palette::primarySoft, 0x2B2F8CFF, 0x3D3E8EF7},
    {&Palette::blueBright, 0xFF2F8CFF, 0xFF5AA8FF},
    {&Palette::greyMid, 0xFF6B707A, 0xFF9A9FA8},
    {&Palette::accent, 0xFF2F8CFF, 0xFF3E8EF7},
    {&Palette::info, 0xFF56AEFF, 0xFF5AA8FF},
    {&Palette::error, 0xFFEF4444, 0xFFF87171},
};

Palette baseOf(bool dark) {
  Palette p;
  p.dark = dark;
  for (const BaseColour& base : kBaseColours)
    p.*base.colour = argb(dark ? base.dark : base.light);
  return p;
}

QColor backgroundOf(bool dark) {
  return dark ? argb(0xFF0B111B) : argb(0xFFE8F1FB);
}

// Reads its inputs from b and writes to p, so no result depends on the order of the lines.
// primarySoft is the one table colour replaced: its translucent value is laid over blueGrey2, not
// over the page background.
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
  // The background is opaque, so the result is too, although the top colour has alpha 0xFA.
  p.surfaceSolid = composite(b.dark ? argb(0xFA1C1C1F) : argb(0xFAFFFFFF), backgroundOf(b.dark));
  p.glassHigh = b.dark ? argb(0xD92C2C32) : argb(0xC7FFFFFF);
  p.glassLow = b.dark ? argb(0xCC1C1C20) : argb(0xA6FFFFFF);
  return p;
}

}  // namespace

QColor Palette::background() const {
  return backgroundOf(dark);
}

// Averages the two tones as they are, before any blending. The light alphas 0xC7 and 0xA6 meet at
// about 182 of 255, so the flattening does blend and the result is opaque.
QColor Palette::midColor() const {
  auto mid = [](float a, float b) { return (a + b) / 2; };
  QColor halfway;
  halfway.setRgbF(
      mid(glassHigh.redF(), glassLow.redF()), mid(glassHigh.greenF(), glassLow.greenF()),
      mid(glassHigh.blueF(), glassLow.blueF()), mid(glassHigh.alphaF(), glassLow.alphaF()));
  return flattenOnBackground(*this, halfway);
}

const Palette& Palette::lightPalette() {
  static const Palette palette = derive(baseOf(false));
  return palette;
}

const Palette& Palette::darkPalette() {
  static const Palette palette = derive(baseOf(true));
  return palette;
}

QColor flattenOnBackground(const Palette& palette, const QColor& colour) {
  return flattenOnBackground(palette, colour, palette.background());
}

QColor flattenOnBackground(const Palette&, const QColor& colour, const QColor& base) {
  // A fully transparent colour stays transparent, so callers can't count on an opaque result for
  // every input.
  if (colour.alpha() == 0 || colour.alpha() == 255) return colour;
  return composite(colour, base);
}

QColor tintOver(const QColor& colour, double opacity, const QColor& base) {
  QColor translucent = colour;
  translucent.setAlphaF(static_cast<float>(opacity));
  // The test reads the 8-bit alpha, so an opacity of 0.001 counts as 0 and is returned without
  // blending.
  if (translucent.alpha() == 0 || translucent.alpha() == 255) return translucent;
  return composite(translucent, base);
}

// Both fills are partly transparent, so they blend with the palette's background: in the light set
// red 0x1C over 0xE8 comes to about 44.
QColor toastBackground(const Palette& palette) {
  return flattenOnBackground(palette, palette.dark ? argb(0xF22C2C2E) : argb(0xEB1C1C1E));
}

NumberTextStyle numberTextStyle(const QColor& colour, double size, int weight, double lineHeight) {
  NumberTextStyle style;
  style.colour = colour;
  style.size = size;
  // 400, the default argument, stands for 600 here, so a weight of 400 can't be had; others, such
  // as 500, pass through.
  style.weight = weight == 400 ? 600 : weight;
  style.lineHeight = lineHeight;
  style.letterSpacing = size >= 20 ? -0.4 : 0;
  return style;
}

}  // namespace nerovik::ui
