// A program with a GUI whose library has no dialog module beside it: every window of
// the library answers as without a GUI, at once, and no widget of its own shows. This
// program runs on a copy of the library in a folder of its own, without the module.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "platform/gui/GuiThread.h"
#include "platform/gui/OpenDialog.h"
#include "platform/gui/ScreenCursor.h"
#include "platform/locations/Locations.h"
#include "services/HourGlass.h"
#include "services/SystemUtilities.h"
#include "services/TOLESearchForm.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/LoadedObjects.h"

using namespace quelbar;

TEST(GuiWithoutModule, WindowsAnswerAsWithoutGui) {
  test::EnsureGuiApplication();
  const std::string library = platform::LibraryFolder();
  ASSERT_EQ(library, platform::CurrentHostFolder()) << "not the copy beside this program";
  ASSERT_FALSE(std::filesystem::exists(library + "/libquelbar-gui.so"));

  test::ModalAnswers answers({});  // cancels and counts any dialog that shows
  EXPECT_FALSE(gui::GuiAvailable());
  {
    HourGlass busy;
    EXPECT_EQ(gui::ScreenCursor(), gui::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    TOLESearchForm form;
    form.SetEdit1Text("VOSK.EXE");
    EXPECT_EQ(form.Edit1Text(), "");
    EXPECT_EQ(form.ShowModal(), gui::mrCancel);
    std::string folder;
    EXPECT_FALSE(BrowseForFolder("Folder", library, folder));
    gui::OpenDialogSettings settings;
    EXPECT_FALSE(gui::ExecuteOpenDialog(settings));
  }
  EXPECT_EQ(answers.dialogsSeen(), 0);
  for (const std::string& object : test::LoadedObjects())
    EXPECT_EQ(object.find("libquelbar-gui"), std::string::npos) << object;
}
