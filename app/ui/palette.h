#pragma once

#include <QColor>

namespace nerovik::ui {

// One of the app's two fixed colour sets. Colours are ARGB; the screens read them by role.
struct Palette {
  bool dark = false;
  QColor canvas;
  QColor canvasAlt;
  QColor surface;
  QColor surfaceAlt;
  QColor outline;
  QColor textPrimary;
  QColor textSecondary;
  QColor textTertiary;
  QColor divider;
  QColor border;
  QColor primary;
  QColor primaryStrong;
  QColor onPrimary;
  QColor success;
  QColor barrier;
  QColor blueGrey1;
  QColor blueGrey2;
  QColor blueGrey3;
  QColor blueGrey4;
  QColor primarySoft;
  QColor blueBright;
  QColor greyMid;
  double hairlineWidth = 1.0;
  QColor card;
  QColor surfaceSolid;
  QColor accent;
  QColor onAccent;
  QColor info;
  QColor warning;
  QColor error;
  QColor glassHigh;
  QColor glassLow;
  QColor hairline;

  // The page background; also the default base that translucent colours are flattened onto.
  QColor background() const;
  // Halfway between the two glass tones (alpha included), made opaque: the fill of rounded
  // panels such as the tab bars and the side navigation.
  QColor midColor() const;

  // Each built once, on first use, and kept for the process.
  static const Palette& lightPalette();
  static const Palette& darkPalette();
  static const Palette& of(bool dark) { return dark ? darkPalette() : lightPalette(); }
};

// `colour` composited source-over onto `base` (the palette's background when none is given) when
// it is partly transparent; fully opaque and fully transparent colours come back unchanged.
QColor flattenOnBackground(const Palette& palette, const QColor& colour);
QColor flattenOnBackground(const Palette& palette, const QColor& colour, const QColor& base);

// `colour` with its opacity replaced by `opacity` (0..1), then flattened onto `base`.
QColor tintOver(const QColor& colour, double opacity, const QColor& base);

// The near-black toast fill, made opaque.
QColor toastBackground(const Palette& palette);

// Text style of figures (speeds, amounts, counters).
struct NumberTextStyle {
  QColor colour;
  double size = 0;
  int weight = 400;
  double lineHeight = 1.0;
  double letterSpacing = 0;
  bool tabularFigures = true;
};
NumberTextStyle numberTextStyle(const QColor& colour, double size, int weight = 400,
                                double lineHeight = 1.0);

}  // namespace nerovik::ui
