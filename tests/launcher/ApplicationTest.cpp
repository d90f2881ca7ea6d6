/*
 * Checks the program's application object and the launcher form. An exception escaping a queued
 * handler must turn into a critical message box, captioned with the application title, while later
 * events still run. The form carries its fixed title and stays open on Escape. The shared
 * ButtonLabels map tracks the one form that is alive.
 */
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "platform/gui/Application.h"
#include "tests/launcher/LauncherFixture.h"

namespace quelbar::test {
namespace {

class ApplicationTest : public LauncherFixture {};

TEST_F(ApplicationTest, AnExceptionLeavingAHandlerIsShownAndTheLoopGoesOn) {
  auto* application = qobject_cast<gui::Application*>(QApplication::instance());
  ASSERT_NE(application, nullptr);
  application->SetTitle("PELMO Setup");
  MessageBoxWatcher watcher;
  bool laterEventRan = false;
  // The 0 ms timer runs the throwing handler first, and the 20 ms timer proves the loop went on
  // dispatching after it.
  QTimer::singleShot(0, [] { throw std::runtime_error("Handler broke"); });
  QTimer::singleShot(20, [&] { laterEventRan = true; });
  // Waiting for both conditions together means the order of the box and the later event does not
  // matter.
  ASSERT_TRUE(QTest::qWaitFor([&] { return laterEventRan && watcher.Boxes().size() == 1; }, 5000));
  EXPECT_EQ(watcher.Boxes()[0].caption, "PELMO Setup");
  EXPECT_EQ(watcher.Boxes()[0].text, "Handler broke.");
  EXPECT_EQ(watcher.Boxes()[0].icon, QMessageBox::Critical);

  // Whatever is thrown, nothing crosses the event loop.
  QTimer::singleShot(0, [] { throw 42; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.Boxes().size() == 2; }, 5000));
  // A thrown value that is not a std::exception gets the generic text instead of a message.
  EXPECT_EQ(watcher.Boxes()[1].text, "An unknown error occurred.");
}

TEST_F(ApplicationTest, TheFormNamesTheProgramAndIgnoresEscape) {
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), "PELMO 2006 Setup");
  EXPECT_EQ(QApplication::applicationDisplayName(), "PELMO 2006 Setup");
  ShowActive(form);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
}

TEST_F(ApplicationTest, ButtonLabelsFollowTheLivingForm) {
  {
    TForm1 first;
    EXPECT_EQ(launcher::ButtonLabels.at("TamrelIconColBtn"), first.TamrelLabel);
    EXPECT_EQ(launcher::ButtonLabels.size(), 3u);
  }
  // Destroying the form must empty the map, so the second form fills it afresh instead of finding
  // entries left by the first.
  EXPECT_TRUE(launcher::ButtonLabels.empty());
  TForm1 second;
  EXPECT_EQ(launcher::ButtonLabels.at("PELMOClientSetupIconColBtn"), second.PELMOClientSetupLabel);
}

}  // namespace
}  // namespace quelbar::test
