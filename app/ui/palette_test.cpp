/*
 * Checks the two finished palettes and the colour and text helpers against fixed values. Colours
 * that pass through blending are compared either exactly, with an expected value worked out by
 * hand, or within one step per channel. The palettes are shared statics, so the tests only read
 * them.
 */
#include "app/ui/palette.h"

#include <gtest/gtest.h>

namespace nerovik::ui {
namespace {

QColor argb(quint32 v) {
  return QColor::fromRgba(v);
}

TEST(PaletteTest, BackgroundsAndDerivedMembers) {
  const Palette& light = Palette::lightPalette();
  const Palette& dark = Palette::darkPalette();
  EXPECT_EQ(light.background().rgba(), 0xFFE8F1FBu);
  EXPECT_EQ(dark.background().rgba(), 0xFF0B111Bu);
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  // Relations that hold in both sets, whatever the table's values. primarySoft and midColor must
  // come out opaque although they start from translucent colours.
  for (const Palette* p : {&light, &dark}) {
    EXPECT_EQ(p->onPrimary.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(p->success.rgba(), 0xFF16B364u);
    EXPECT_EQ(p->barrier.alpha(), 0);
    EXPECT_EQ(p->warning.rgba(), 0xFFF59E0Bu);
    EXPECT_EQ(p->card, p->surface);
    EXPECT_EQ(p->hairline, p->border);
    EXPECT_EQ(p->primarySoft.alpha(), 255);
    EXPECT_EQ(p->midColor().alpha(), 255);
  }
  // 2B 2F 8C FF over FB FC FE is about D9 E9 FE; 3D 3E 8E F7 over 2F 3A 4D about 33 4E 76.
  auto near = [](QColor a, QColor b) {
    // One step per channel is allowed for rounding in the blend.
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
  };
  EXPECT_TRUE(near(light.primarySoft, argb(0xFFD9E9FE))) << light.primarySoft.name().toStdString();
  EXPECT_TRUE(near(dark.primarySoft, argb(0xFF334E76))) << dark.primarySoft.name().toStdString();
  EXPECT_EQ(Palette::of(true).canvas.rgba(), 0xFF090B10u);
  // Compares addresses: of must hand out the shared palette, not a copy.
  EXPECT_EQ(&Palette::of(false), &Palette::lightPalette());
}

TEST(PaletteTest, FlattenOnBackground) {
  const Palette& light = Palette::lightPalette();
  struct Case {
    const char* name;
    QColor colour;
    // Empty picks the overload that takes the palette's own background.
    std::optional<QColor> base;
    quint32 expected;
  };
  // The first two rows take the early return, the last two the blend. Black at 0x80 over white
  // leaves 255 * 127 / 255 = 127, or 0x7F.
  const Case cases[] = {
      {"opaque unchanged", argb(0xFF123456), std::nullopt, 0xFF123456},
      {"transparent unchanged", argb(0x00123456), std::nullopt, 0x00123456},
      // Halfway between white and E8 F1 FB (0x80 is 50.2 % opaque).
      {"half white on the background", argb(0x80FFFFFF), std::nullopt, 0xFFF4F8FD},
      {"over a given base", argb(0x80000000), argb(0xFFFFFFFF), 0xFF7F7F7F},
  };
  for (const auto& c : cases) {
    const QColor out = c.base ? flattenOnBackground(light, c.colour, *c.base)
                              : flattenOnBackground(light, c.colour);
    EXPECT_EQ(out.rgba(), c.expected) << c.name << ": " << out.name(QColor::HexArgb).toStdString();
  }
}

TEST(PaletteTest, ToastBackgroundIsOpaqueNearBlack) {
  const QColor light = toastBackground(Palette::lightPalette());
  const QColor dark = toastBackground(Palette::darkPalette());
  EXPECT_EQ(light.alpha(), 255);
  EXPECT_EQ(dark.alpha(), 255);
  // Lightness runs from 0 to 255; both toasts come out near 45, so the bound leaves room for small
  // colour changes.
  EXPECT_LT(light.lightness(), 60);
  EXPECT_LT(dark.lightness(), 60);
}

TEST(PaletteTest, NumberTextStyle) {
  // Leaves the weight at its default of 400, which must come back as 600; size 24 is past the
  // limit of 20 for tighter spacing.
  const auto big = numberTextStyle(Qt::black, 24);
  EXPECT_EQ(big.weight, 600);
  EXPECT_DOUBLE_EQ(big.letterSpacing, -0.4);
  EXPECT_DOUBLE_EQ(big.lineHeight, 1.0);
  EXPECT_TRUE(big.tabularFigures);
  const auto small = numberTextStyle(Qt::black, 14, 700);
  EXPECT_EQ(small.weight, 700);
  EXPECT_DOUBLE_EQ(small.letterSpacing, 0);
}

}  // namespace
}  // namespace nerovik::ui
