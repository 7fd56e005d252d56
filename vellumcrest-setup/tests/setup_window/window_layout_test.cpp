#include "setup_window/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vellumcrest {

void PrintTo(const Rect& rect, std::ostream* out) {
  *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << "}";
}

namespace {

TEST(WindowLayout, ScalesToTheNearestPixel) {
  struct Case {
    int value;
    unsigned dpi;
    int scaled;
  };
  for (const Case& c : {Case{720, 96, 720}, Case{720, 144, 1080}, Case{11, 144, 17}, Case{11, 120, 14},
                        Case{356, 120, 445}, Case{1, 48, 1}, Case{-11, 144, -17}, Case{0, 192, 0}}) {
    EXPECT_EQ(scale_for_dpi(c.value, c.dpi), c.scaled) << c.value << " at " << c.dpi;
  }
}

TEST(WindowLayout, CentresInTheAreaWhereverTheMonitorLies) {
  // A work area less a taskbar at the bottom, and one of a monitor left of the primary.
  EXPECT_EQ(centred_in(Rect{0, 0, 1920, 1040}, 720, 480), (Rect{600, 280, 1320, 760}));
  EXPECT_EQ(centred_in(Rect{-1280, -200, 0, 824}, 720, 480), (Rect{-1000, 72, -280, 552}));
  // Odd remainders round towards the area's start on both sides alike.
  EXPECT_EQ(centred_in(Rect{-1281, 0, 0, 481}, 720, 480), (Rect{-1001, 0, -281, 480}));
}

TEST(WindowLayout, AWindowLargerThanTheAreaKeepsItsCaptionInIt) {
  EXPECT_EQ(centred_in(Rect{-800, 100, 0, 700}, 1080, 720), (Rect{-800, 100, 280, 820}));
  EXPECT_EQ(centred_in(Rect{0, 0, 1280, 600}, 1080, 720), (Rect{100, 0, 1180, 720}));
}

TEST(WindowLayout, EveryLengthScalesWithTheDensity) {
  const ProgressLayout normal = progress_layout(714, 455, 96);
  EXPECT_EQ(normal.log, (Rect{16, 16, 688, 372}));
  EXPECT_EQ(normal.close, (Rect{584, 388, 688, 420}));
  EXPECT_EQ(normal.status, (Rect{16, 396, 568, 412}));
  EXPECT_EQ(normal.font_height, 11);
  EXPECT_EQ(normal.client_width, 714);

  const ProgressLayout large = progress_layout(714, 455, 144);
  EXPECT_EQ(large.client_width, 1071);
  EXPECT_EQ(large.client_height, 683);
  EXPECT_EQ(large.log, (Rect{24, 24, 1032, 558}));
  EXPECT_EQ(large.close, (Rect{876, 582, 1032, 630}));
  EXPECT_EQ(large.status, (Rect{24, 594, 852, 618}));
  EXPECT_EQ(large.font_height, 17);
}

}  // namespace
}  // namespace vellumcrest
