// The animated earth under a real X server: its frames come from the app clock and only while
// the view can be seen; the globe never runs out of land through the turn; the dark look and a
// colour matrix change what it draws.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "app/lines/earth_player.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::lines {
namespace {

using runtime::Millis;

class EarthViewUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
    ui::setEarthFrames(&EarthPlayer::shared());
    ASSERT_TRUE(runtime::runUntil([] { return EarthPlayer::shared().isReady(); }));
    engine_ = std::make_unique<QQmlEngine>();
    window_ = std::make_unique<QQuickWindow>();
    ui::registerUiModule(*engine_);
    QQmlComponent component(engine_.get());
    component.setData(R"(
        import QtQuick
        import Nerovik.Ui
        Item {
            width: 400; height: 225
            Item {
                objectName: "holder"
                anchors.fill: parent
                EarthAnimationView { objectName: "earth"; width: 400; height: 225 }
            }
        })",
                      QUrl());
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root_) << component.errorString().toStdString();
    window_->resize(400, 225);
    window_->setColor(Qt::white);
    root_->setParentItem(window_->contentItem());
    earth_ = root_->findChild<QQuickItem*>("earth");
    ASSERT_TRUE(earth_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 10000));
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, [this] { ++swapped_; });
  }

  void TearDown() override {
    root_.reset();
    window_.reset();
    engine_.reset();
  }

  int frame() const { return earth_->property("frame").toInt(); }
  bool running() const { return earth_->property("running").toBool(); }

  // Whether the window swaps no frame for half a second of real time.
  bool drawsNothing() {
    QTest::qWait(100);  // what was already asked for
    const int before = swapped_;
    QTest::qWait(500);
    return swapped_ == before;
  }

  // Pixels of the globe's circle (the centre square's middle) that are not the white page.
  int drawnGlobePixels() {
    const QImage shot = window_->grabWindow();
    int drawn = 0;
    for (int y = 70; y < 155; ++y)
      for (int x = 157; x < 243; ++x)
        drawn += shot.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
    return drawn;
  }

  runtime::ManualClock clock_;
  std::unique_ptr<QQmlEngine> engine_;  // made once the application is there
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
  QQuickItem* earth_ = nullptr;
  int swapped_ = 0;
};

TEST_F(EarthViewUiTest, FramesComeFromTheAppClockOnlyWhileTheViewIsSeen) {
  ASSERT_TRUE(running());
  EXPECT_EQ(EarthPlayer::shared().frameCount(), 240);  // 8 s at 30 frames a second
  EXPECT_EQ(frame(), 0);
  EXPECT_TRUE(drawsNothing()) << "frames without the clock moving";

  clock_.advance(Millis(34));
  EXPECT_EQ(frame(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return swapped_ > 0; }, 2000));
  clock_.advance(Millis(1000));
  EXPECT_EQ(frame(), 31);

  const struct {
    const char* what;
    std::function<void(bool)> show;
  } hiders[] = {
      {"the view", [&](bool on) { earth_->setVisible(on); }},
      {"its parent", [&](bool on) { root_->findChild<QQuickItem*>("holder")->setVisible(on); }},
      {"no size", [&](bool on) { earth_->setWidth(on ? 400 : 0); }},
      {"the window", [&](bool on) { on ? window_->show() : window_->hide(); }},
  };
  for (const auto& hider : hiders) {
    SCOPED_TRACE(hider.what);
    const int shown = frame();
    hider.show(false);
    EXPECT_FALSE(running());
    EXPECT_EQ(clock_.pendingTimers(), 0);  // nothing asked of the clock
    clock_.advance(Millis(2000));
    EXPECT_EQ(frame(), shown);
    if (std::string(hider.what) != "the window") {
      EXPECT_TRUE(drawsNothing());
    }
    hider.show(true);
    if (std::string(hider.what) == "the window") {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 10000));
      earth_->setWidth(400);
    }
    EXPECT_TRUE(running());
    clock_.advance(Millis(34));  // on from the frame last shown
    EXPECT_EQ(frame(), shown + 1);
  }
  root_.reset();  // a view that is gone leaves no timer behind
  EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST_F(EarthViewUiTest, TheGlobeKeepsItsLandThroughTheWholeTurn) {
  // The strip slides a whole turn; were it drawn once, the globe would empty after half of it.
  std::vector<int> drawn;
  for (int step = 0; step < 8; ++step) {
    QTest::qWait(150);
    drawn.push_back(drawnGlobePixels());
    clock_.advance(Millis(1000));  // 30 frames: an eighth of the turn
  }
  const int first = drawn.front();
  EXPECT_GT(first, 1000);
  for (std::size_t i = 0; i < drawn.size(); ++i)
    EXPECT_GT(drawn[i], first / 3) << "at " << i << " s";
  EXPECT_EQ(frame(), 0);  // 240 frames later: the turn starts again
}

TEST_F(EarthViewUiTest, DarkLookAndColourMatrixRecolourTheEarth) {
  QTest::qWait(150);
  const QImage light = window_->grabWindow();
  earth_->setProperty("dark", true);
  QTest::qWait(150);
  const QImage dark = window_->grabWindow();
  EXPECT_NE(light, dark);
  // Every drawn pixel red, at its own alpha: over white, only shades between white and red.
  earth_->setProperty("colourMatrix",
                      QVariant::fromValue(QList<double>{0, 0, 0, 0, 255, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0,   0, 0, 0, 1, 0}));
  QTest::qWait(150);
  const QImage red = window_->grabWindow();
  int reddened = 0;
  for (int y = 0; y < red.height(); ++y)
    for (int x = 0; x < red.width(); ++x) {
      const QColor c = red.pixelColor(x, y);
      ASSERT_EQ(c.red(), 255) << x << "," << y;
      ASSERT_EQ(c.green(), c.blue()) << x << "," << y;
      reddened += c.green() < 200 ? 1 : 0;
    }
  EXPECT_GT(reddened, 1000);
}

TEST(EarthPlayerTest, TurnKeysAndStripScales) {
  ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
  const EarthPlayer& player = EarthPlayer::shared();
  ASSERT_TRUE(runtime::runUntil([&] { return player.isReady(); }));
  const struct {
    double progress;
    double spin;
    double stripX;
  } turn[] = {{0, -8, 0}, {0.25, 0, -171.5}, {0.5, 8, -343}, {0.75, 0, -514.5}, {1, -8, -686}};
  for (const auto& t : turn) {
    EXPECT_DOUBLE_EQ(player.spinAt(t.progress), t.spin) << t.progress;
    EXPECT_DOUBLE_EQ(player.stripXAt(t.progress), t.stripX) << t.progress;
  }

  // Device pixels per unit of the animation, times the globe's and the strip's scales (1, 0.5).
  EarthAnimationParts parts;
  parts.globeScale = 1;
  parts.stripScale = 0.5;
  const struct {
    double pixelsPerUnit;
    double scale;
  } scales[] = {{1.125, 0.55}, {2.25, 1.15}, {0.4, 0.5}, {20, 4000.0 / 1372}};
  for (const auto& c : scales)
    EXPECT_NEAR(earthStripScale(parts, c.pixelsPerUnit), c.scale, 1e-9) << c.pixelsPerUnit;
}

}  // namespace
}  // namespace nerovik::lines
