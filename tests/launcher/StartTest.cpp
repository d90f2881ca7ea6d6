#include <QApplication>
#include <QDir>
#include <QTest>

#include <filesystem>

#include "platform/gui/FlatIconButton.h"
#include "platform/gui/SystemColors.h"
#include "tests/launcher/LauncherFixture.h"

using quelbar::gui::FlatIconButton;

namespace quelbar::test {
namespace {

// The one text expected in every failure box for opening guides.
const QString kNotAvailable = "Sorry. Service not available on your machine.";

class SetupStartTest : public LauncherFixture {};

TEST_F(SetupStartTest, EachSetupButtonStartsItsProgramByItsWholePath) {
  const struct {
    // A pointer to member lets one table drive the same click and check for each setup button.
    FlatIconButton* TForm1::*button;
    QString path;
  } setups[] = {
      {&TForm1::TamrelIconColBtn, PackageSetupPath},
      {&TForm1::ZYROverviewSetupIconColBtn, OverviewSetupPath},
      {&TForm1::PELMOClientSetupIconColBtn, ClientSetupPath},
  };
  // Each program's marker is named after its file name, so the three markers stay apart.
  for (const auto& setup : setups) AddProgram(setup.path, markers + "/" + QFileInfo(setup.path).fileName().toStdString());
  // Programs named by the path's first word: a start split at the blank would run them.
  AddProgram("ZYROverview/ZYR", markers + "/planted");
  AddProgram("ClientSetup/PELMO", markers + "/planted");

  MessageBoxWatcher watcher;
  TForm1 form;
  ShowActive(form);
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.path.toStdString());
    const std::string marker = markers + "/" + QFileInfo(setup.path).fileName().toStdString();
    QTest::mouseClick(form.*setup.button, Qt::LeftButton);
    ASSERT_TRUE(WaitForMarker(marker));
    // The record must hold the relative path as $0 and an argument count of 0, proving the program
    // ran by its whole path with no arguments.
    EXPECT_EQ(ReadWholeFile(marker), setup.path.toStdString() + "\n0\n");
  }
  EXPECT_FALSE(std::filesystem::exists(markers + "/planted"));
  EXPECT_TRUE(watcher.Boxes().empty());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(SetupStartTest, ReturnStartsTheFocusedSetup) {
  AddProgram(PackageSetupPath, markers + "/main");
  AddProgram(OverviewSetupPath, markers + "/overview");
  TForm1 form;
  ShowActive(form);
  // Tab moves focus from the first setup button to the overview button, which Return then presses.
  QTest::keyClick(form.TamrelIconColBtn, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(WaitForMarker(markers + "/overview"));
  EXPECT_FALSE(std::filesystem::exists(markers + "/main"));
}

TEST_F(SetupStartTest, ASetupRemovedAfterShowingStartsNothingAndSaysNothing) {
  AddProgram(PackageSetupPath, markers + "/main");
  MessageBoxWatcher watcher;
  TForm1 form;
  ShowActive(form);
  // The file vanishes after the form has seen it, so the row stays shown while the start fails.
  std::filesystem::remove(InPackage(PackageSetupPath));
  QTest::mouseClick(form.TamrelIconColBtn, Qt::LeftButton);
  // Run() is called again directly to read its failure, which must be ENOENT because the file is
  // gone.
  EXPECT_FALSE(form.RunProg.Run());
  EXPECT_EQ(form.RunProg.ErrorCode(), ENOENT);
  // Gives any late message box 200 ms to appear before checking that none did.
  QTest::qWait(200);
  EXPECT_TRUE(watcher.Boxes().empty());
  EXPECT_TRUE(form.TamrelIconColBtn->isVisible());
  EXPECT_FALSE(std::filesystem::exists(markers + "/main"));
}

// Guides open through a stand-in xdg-open placed first on PATH.
class GuideOpenTest : public LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    AddProgram(PackageSetupPath, markers + "/unused");
    AddProgram(ClientSetupPath, markers + "/unused");
    AddGuide(PackageGuidePath);
    AddGuide(ClientGuidePath);
    // The opener folder lives in the temporary directory. ScopedPath puts it first on PATH later.
    std::filesystem::create_directory(openerFolder);
  }

  // An opener that records its arguments, then ends with the given status.
  void AddOpener(int exitStatus) {
    const std::string opener = openerFolder + "/xdg-open";
    // The opener writes its argument count, then each argument, one per line. It writes through a
    // .part file renamed when complete, then exits with exitStatus.
    WriteWholeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + markers + "/opened.part' && mv '" + markers +
                               "/opened.part' '" + markers + "/opened'\nexit " + std::to_string(exitStatus) + "\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  std::string OpenerFirst() const { return openerFolder + ":" + qgetenv("PATH").toStdString(); }

  std::string openerFolder = dir.File("bin");
};

TEST_F(GuideOpenTest, GuideButtonsHandTheAbsolutePathToTheOpener) {
  AddOpener(0);
  ScopedPath path(OpenerFirst());
  MessageBoxWatcher watcher;
  TForm1 form;
  ShowActive(form);
  const struct {
    FlatIconButton* TForm1::*button;
    QString guide;
  } guides[] = {
      {&TForm1::TamrelDocIconColBtn, PackageGuidePath},
      {&TForm1::PELMOClientSetupDocIconColBtn, ClientGuidePath},
  };
  for (const auto& guide : guides) {
    SCOPED_TRACE(guide.guide.toStdString());
    std::filesystem::remove(markers + "/opened");
    QTest::mouseClick(form.*guide.button, Qt::LeftButton);
    ASSERT_TRUE(WaitForMarker(markers + "/opened"));
    // Expected is "1" followed by the absolute guide path: exactly one argument, resolved against
    // the package folder.
    EXPECT_EQ(ReadWholeFile(markers + "/opened"), "1\n" + InPackage(guide.guide) + "\n");
  }
  // A short wait, so a box that appears after the opener finishes would still be caught.
  QTest::qWait(100);
  EXPECT_TRUE(watcher.Boxes().empty());
}

TEST_F(GuideOpenTest, AnOpenerEndingWithAnErrorIsReported) {
  // Status 3 lets the opener run and record its call but fail, so the box reports a failed open,
  // not a missing opener.
  AddOpener(3);
  ScopedPath path(OpenerFirst());
  MessageBoxWatcher watcher;
  TForm1 form;
  ShowActive(form);
  QTest::mouseClick(form.TamrelDocIconColBtn, Qt::LeftButton);
  ASSERT_TRUE(watcher.WaitForBox());
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  const auto& box = watcher.Boxes().front();
  EXPECT_EQ(box.text, kNotAvailable);
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // The marker proves the opener did run before the error was reported.
  EXPECT_TRUE(std::filesystem::exists(markers + "/opened"));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.TamrelDocIconColBtn->isVisible());
}

TEST_F(GuideOpenTest, NoOpenerOrNoGuideIsReported) {
  // Used as PATH, this empty folder leaves no xdg-open to find.
  std::filesystem::create_directory(dir.File("empty"));
  const struct {
    const char* name;
    std::string path;
    QString guide;
  } cases[] = {
      {"no opener on PATH", dir.File("empty"), PackageGuidePath},
      {"guide removed", openerFolder, ClientGuidePath},
      {"empty path", openerFolder, QString()},
  };
  AddOpener(0);
  TForm1 form;
  ShowActive(form);
  // Removing the client guide after showing sets up the "guide removed" case. The first case keeps
  // its guide but has no opener.
  std::filesystem::remove(InPackage(ClientGuidePath));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own PATH and watcher, restored and destroyed at the end of the iteration.
    ScopedPath path(c.path);
    MessageBoxWatcher watcher;
    form.OpenDocument(c.guide);
    ASSERT_TRUE(watcher.WaitForBox());
    EXPECT_EQ(watcher.Boxes().front().text, kNotAvailable);
    // No case may reach the opener, so its marker stays absent.
    EXPECT_FALSE(std::filesystem::exists(markers + "/opened"));
  }
}

TEST_F(GuideOpenTest, TheErrorBoxLeavesTheHighlightWhereItWas) {
  // PATH names a folder with no opener, so opening a guide must fail with a box.
  ScopedPath path(dir.File("empty"));
  MessageBoxWatcher watcher;
  TForm1 form;
  ShowActive(form);
  // Tab from the first row lands on the client setup button, because this fixture adds no overview
  // setup.
  QTest::keyClick(form.TamrelIconColBtn, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form.PELMOClientSetupIconColBtn);
  form.OpenDocument(ClientGuidePath);
  ASSERT_TRUE(watcher.WaitForBox());
  // Back in the dialog, as the window manager would bring it back after the box.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.PELMOClientSetupIconColBtn);
  // After the box, the client row must still be the highlighted one, and the first row grey.
  EXPECT_EQ(form.PELMOClientSetupIconColBtn->FontColor(), gui::WindowTextColor());
  EXPECT_EQ(form.TamrelIconColBtn->FontColor(), gui::InactiveCaptionColor());
}

}  // namespace
}  // namespace quelbar::test
