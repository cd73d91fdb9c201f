// The main window's kept layout: where a kept place goes on the screens there are now
// (two monitors, one unplugged, a smaller desktop), and what the settings file gives back
// when its values are damaged.
#include <gtest/gtest.h>

#include <fstream>

#include "AppcoreTestSupport.h"
#include "appcore/GlobalObject.h"
#include "appcore/WindowLayout.h"

using namespace tovi;

namespace {

bool Inside(const TScreenRect &place, const TScreenRect &screen) {
  return place.Left >= screen.Left && place.Top >= screen.Top && place.Right() <= screen.Right() &&
         place.Bottom() <= screen.Bottom();
}

TEST(WindowLayout, AKeptPlaceComesBackOnAScreenThatIsThere) {
  // A laptop panel and a larger monitor to its right, both with a panel bar at the top.
  const TScreenRect laptop{0, 30, 1366, 738}, monitor{1366, 30, 2560, 1410};
  const TScreenRect onMonitor{2000, 200, 1200, 800};
  // On the second monitor while it is there: where it was.
  EXPECT_EQ(FitOnScreens(onMonitor, {laptop, monitor}), onMonitor);
  // The monitor unplugged: centred on the laptop, no larger than it.
  const TScreenRect back = FitOnScreens(onMonitor, {laptop});
  EXPECT_TRUE(Inside(back, laptop)) << back.Left << "," << back.Top << " " << back.Width << "x"
                                    << back.Height;
  EXPECT_EQ(back.Width, 1200);
  EXPECT_EQ(back.Height, 738);
  // Half over the right edge with its title bar showing: left where the user put it.
  const TScreenRect halfOut{1000, 100, 800, 500};
  EXPECT_EQ(FitOnScreens(halfOut, {laptop}), halfOut);
  // Its title bar above the desktop (under the panel bar) cannot be grabbed: moved in.
  const TScreenRect tooHigh{100, 5, 800, 500};
  EXPECT_TRUE(Inside(FitOnScreens(tooHigh, {laptop}), laptop));
  // Only a sliver showing on the left edge: moved onto the screen it overlaps.
  const TScreenRect sliver{-780, 100, 800, 500};
  EXPECT_TRUE(Inside(FitOnScreens(sliver, {laptop, monitor}), laptop));
  // A window in a gap between screens of different heights goes to the primary screen.
  const TScreenRect belowMonitor{1500, 1500, 600, 400};
  EXPECT_TRUE(Inside(FitOnScreens(belowMonitor, {laptop, TScreenRect{1366, 0, 1280, 1024}}), laptop));
}

TEST(WindowLayout, TheSettingsFileGivesBackWhatWasKeptAndNothingUnusable) {
  test::ConfigFolder config;
  TAppSettings settings(config.SettingsFile());
  EXPECT_FALSE(ReadWindowLayout(settings)) << "nothing kept yet";
  TWindowLayout kept;
  kept.Place = {-1200, 40, 1000, 620};
  kept.Maximized = true;
  kept.ColumnWidths = {180, 65, 90, 222, 60};
  kept.SplitterSizes = {300, 680};
  WriteWindowLayout(settings, kept);
  const auto read = ReadWindowLayout(settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Place, kept.Place);
  EXPECT_TRUE(read->Maximized);
  EXPECT_EQ(read->ColumnWidths, kept.ColumnWidths);
  EXPECT_EQ(read->SplitterSizes, kept.SplitterSizes);

  // Damaged lists leave the window its own widths; a damaged size leaves it its own size.
  settings.Ini().WriteString(WINDOW_LAYOUT_SECTION, "ColumnWidths", "180,,90");
  settings.Ini().WriteString(WINDOW_LAYOUT_SECTION, "SplitterSizes", "300,-5");
  const auto damaged = ReadWindowLayout(settings);
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->ColumnWidths.empty());
  EXPECT_TRUE(damaged->SplitterSizes.empty());
  settings.Ini().WriteString(WINDOW_LAYOUT_SECTION, "Width", "12");
  EXPECT_FALSE(ReadWindowLayout(settings));
  settings.Ini().WriteString(WINDOW_LAYOUT_SECTION, "Width", "wide");
  EXPECT_FALSE(ReadWindowLayout(settings));
}

} // namespace
