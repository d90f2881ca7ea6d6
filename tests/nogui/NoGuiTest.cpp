// A console program has no GUI application object: the library's dialogs must then
// answer without building a single widget (building one would end the process).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/gui/OpenDialog.h"
#include "services/HourGlass.h"
#include "services/SystemUtilities.h"
#include "services/TOLESearchForm.h"
#include "services/TVOSKOLEAccess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ComTestEnvironment.h"

using namespace quelbar;

namespace {

// Each case runs in a child so that a process ended by the toolkit shows as a
// failure of that case; 0 is success.
constexpr int kSucceeded = 0;

}  // namespace

TEST(NoGuiApplication, VoskAccessWithoutServerGivesNoConnection) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  test::ComTestEnvironment env;  // no server registered
  const int result = test::RunInChild([] {
    TVOSKOLEAccess access;
    if (access.EnsureConnected()) return 1;
    if (access.server) return 2;
    return kSucceeded;
  });
  EXPECT_EQ(result, kSucceeded);
}

TEST(NoGuiApplication, SearchFormAnswersCancelWithoutShowing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  const int result = test::RunInChild([] {
    TOLESearchForm form;
    form.SetEdit1Text(kVOSKServerFileName);
    return form.ShowModal() == gui::mrCancel ? kSucceeded : 1;
  });
  EXPECT_EQ(result, kSucceeded);
}

TEST(NoGuiApplication, TheOtherWindowsOfTheLibraryAnswerWithoutShowing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  const int result = test::RunInChild([] {
    HourGlass busy;
    std::string folder;
    if (BrowseForFolder("Folder", "/tmp", folder)) return 1;
    gui::OpenDialogSettings settings;
    if (gui::ExecuteOpenDialog(settings)) return 2;
    TOLESearchForm form;
    form.SearchButtonClick();  // no file dialog to ask: nothing is registered
    return kSucceeded;
  });
  EXPECT_EQ(result, kSucceeded);
}
