/*
 * Checks that an HourGlass object shows the hour-glass cursor while it lives and then puts back
 * whatever cursor was set before, as seen through gui::ScreenCursor and Qt's override cursor. Each
 * test starts a GUI application first and ends by setting crDefault, so no override cursor carries
 * over into the next test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <thread>

#include "platform/gui/ScreenCursor.h"
#include "services/HourGlass.h"
#include "tests/support/GuiTestSupport.h"

using namespace quelbar;

namespace {

class HourGlassTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureGuiApplication(); }
  void TearDown() override { gui::SetScreenCursor(gui::crDefault); }
};

}  // namespace

// Only the outermost object restores: when the inner one ends at its closing brace the hour glass
// must stay, and crIBeam comes back only after outer ends.
TEST_F(HourGlassTest, NestedObjectsLeaveTheRestoringToTheOutermost) {
  gui::SetScreenCursor(gui::crIBeam);
  {
    HourGlass outer;
    EXPECT_EQ(gui::ScreenCursor(), gui::crHourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      HourGlass inner;
      EXPECT_EQ(gui::ScreenCursor(), gui::crHourGlass);
    }
    EXPECT_EQ(gui::ScreenCursor(), gui::crHourGlass);
  }
  EXPECT_EQ(gui::ScreenCursor(), gui::crIBeam);
}

TEST_F(HourGlassTest, EveryCursorComesBackIncludingNoneAndDefault) {
  for (gui::TCursor before : {gui::crNone, gui::crDefault, gui::crHandPoint}) {
    gui::SetScreenCursor(before);
    { HourGlass busy; }
    EXPECT_EQ(gui::ScreenCursor(), before) << before;
  }
  // The last cursor set in the loop, crHandPoint, is still in force as Qt's pointing-hand
  // override; setting crDefault then removes the override entirely, so crDefault means no override
  // at all.
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  gui::SetScreenCursor(gui::crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(HourGlassTest, DoesNothingOffTheGuiThread) {
  gui::SetScreenCursor(gui::crIBeam);
  // On a thread other than the GUI thread the object changes nothing: the worker sees crDefault,
  // and the GUI thread's crIBeam and its override survive.
  std::thread worker([] {
    HourGlass busy;
    EXPECT_EQ(gui::ScreenCursor(), gui::crDefault);  // no GUI here
  });
  worker.join();
  EXPECT_EQ(gui::ScreenCursor(), gui::crIBeam);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
}
