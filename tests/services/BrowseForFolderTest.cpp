/*
 * Drives BrowseForFolder through a Qt dialog. ModalAnswers runs a callback on the modal dialog,
 * which records the preselected entry and the StatusText label, then accepts. Called from a worker
 * thread instead, BrowseForFolder must choose nothing.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <filesystem>
#include <thread>

#include "services/SystemUtilities.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quelbar;

TEST(BrowseForFolder, PreselectsTheInitialFolderAndShowsTheSelection) {
  test::EnsureGuiApplication();
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("projects/alpha"));
  std::string preselected, status;
  test::ModalAnswers answers({[&](QWidget* dialog) {
    auto* browser = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(browser, nullptr);
    preselected = browser->selectedFiles().value(0).toStdString();
    if (auto* label = dialog->findChild<QLabel*>("StatusText")) status = label->text().toStdString();
    QMetaObject::invokeMethod(browser, "accept");
  }});
  std::string chosen;
  EXPECT_TRUE(BrowseForFolder("Choose", dir.File("projects/alpha"), chosen));
  // BrowseInitialFolder is global state that the call sets. It is cleared at the end so later
  // tests start without it.
  EXPECT_EQ(BrowseInitialFolder, dir.File("projects/alpha"));
  EXPECT_EQ(preselected, dir.File("projects/alpha"));
  EXPECT_EQ(status, dir.File("projects/alpha"));
  EXPECT_EQ(chosen, dir.File("projects/alpha"));
  BrowseInitialFolder.clear();
}

TEST(BrowseForFolder, WithoutTheGuiThreadNothingIsChosen) {
  bool chosen = true;
  std::thread worker([&] {
    std::string folder;
    chosen = BrowseForFolder("Choose", "/", folder);
  });
  worker.join();
  EXPECT_FALSE(chosen);
}
