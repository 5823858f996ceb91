#include "app/ui/size_reporter.h"

#include <gtest/gtest.h>

namespace nerovik::ui {
namespace {

// Drives the confirmer as the window does: layouts, then the check after each frame.
struct Frames {
  SizeConfirmer confirmer;
  bool scheduled = false;
  std::vector<double> reports;
  void layout(double height) { scheduled = confirmer.measured(height) || scheduled; }
  void frameEnd() {
    if (!scheduled) return;
    bool again = false;
    if (auto h = confirmer.check(again)) reports.push_back(*h);
    scheduled = again;
  }
};

TEST(SizeConfirmerTest, FirstHeightAtOnceLaterOnesWhenSeenTwice) {
  Frames f;
  f.layout(300);
  f.frameEnd();
  EXPECT_EQ(f.reports, std::vector<double>{300});

  f.layout(420);
  f.frameEnd();  // first sight: a candidate
  EXPECT_EQ(f.reports, std::vector<double>{300});
  f.frameEnd();  // the same height on the next frame: confirmed
  EXPECT_EQ(f.reports, (std::vector<double>{300, 420}));
}

TEST(SizeConfirmerTest, HeightThatChangesForOneFrameIsNeverReported) {
  Frames f;
  f.layout(300);
  f.frameEnd();
  f.layout(310);
  f.frameEnd();
  f.layout(300);  // back on the next frame
  f.frameEnd();
  f.frameEnd();
  EXPECT_EQ(f.reports, std::vector<double>{300});

  // An animated resize: a new height every frame, then it settles.
  for (double h : {320.0, 340.0, 360.0}) {
    f.layout(h);
    f.frameEnd();
  }
  EXPECT_EQ(f.reports, std::vector<double>{300});
  f.frameEnd();
  EXPECT_EQ(f.reports, (std::vector<double>{300, 360}));
}

}  // namespace
}  // namespace nerovik::ui
