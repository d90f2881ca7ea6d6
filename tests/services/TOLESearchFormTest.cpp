/*
 * Checks the dialog shown when a COM server could not be reached: its texts, size and place, how
 * it closes, the open dialog its search asks for, the registration command it builds for a program
 * or a library, and what ends up registered. SearchFormTest sets up a COM test environment and
 * file-dialog answers that record every open dialog asked for (files.asked) and return the
 * prepared choices (files.choices). ModalAnswers must be created before ShowModal, because its
 * callbacks run against the modal dialog while it is up, read its widgets and close it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <thread>

#include "platform/com/ClassRegistry.h"
#include "platform/gui/OpenDialog.h"
#include "platform/gui/ScreenCursor.h"
#include "platform/locations/Locations.h"
#include "platform/process/Process.h"
#include "services/SiblingServerInterfaces.h"
#include "services/TOLESearchForm.h"
#include "tests/support/ComTestEnvironment.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/LoadedObjects.h"

using namespace quelbar;
using quelbar::test::ChildText;
using quelbar::test::ClickButton;
using quelbar::test::ModalAnswers;

namespace {

class SearchFormTest : public ::testing::Test {
 protected:
  test::ComTestEnvironment com;
  test::FileDialogAnswers files;

  // A GUI application object must exist before any form builds its widgets.
  void SetUp() override { test::EnsureGuiApplication(); }
};

}  // namespace

TEST_F(SearchFormTest, ShowsItsTextsAtTheUpperLeftCorner) {
  TOLESearchForm form;
  // Before anything is set, the edit holds its default text "Edit1".
  EXPECT_EQ(form.Edit1Text(), "Edit1");
  form.SetEdit1Text("VOSK.EXE");
  struct Seen {
    std::string caption, label1, label2, label3, group, search, cancel, edit;
    QSize size;
    QPoint position;
    bool readOnly = false;
    int images = 0;
  } seen;
  // All texts are read while the dialog is up, because the widgets are only reachable from inside
  // the modal loop; cancelling then ends it.
  ModalAnswers answers({[&](QWidget* dialog) {
    seen.caption = dialog->windowTitle().toStdString();
    seen.label1 = ChildText(dialog, "Label1");
    seen.label2 = ChildText(dialog, "Label2");
    seen.label3 = ChildText(dialog, "Label3");
    seen.group = ChildText(dialog, "GroupBox1");
    seen.search = ChildText(dialog, "SearchButton");
    seen.cancel = ChildText(dialog, "CancelButton");
    seen.edit = ChildText(dialog, "Edit1");
    seen.readOnly = dialog->findChild<QLineEdit*>("Edit1")->isReadOnly();
    seen.size = dialog->size();
    seen.position = dialog->pos();
    // The names Image2 to Image15 are fourteen, so a count of 14 means every one of them exists.
    for (int i = 2; i <= 15; ++i) seen.images += dialog->findChild<QLabel*>(QString("Image%1").arg(i)) != nullptr;
    ClickButton(dialog, "CancelButton");
  }});
  EXPECT_EQ(form.ShowModal(), gui::mrCancel);
  EXPECT_EQ(seen.caption, "COM Service Failure");
  EXPECT_EQ(seen.label1, "The connection to a COM server failed.");
  EXPECT_EQ(seen.label2,
            "The reason for this failure is normally an incorrect \ninstallation. COM servers have to be registered "
            "in \nWindows to be started automatically when a COM\nclient tries to use a service.");
  EXPECT_EQ(seen.label3,
            "You can now search for the COM server.\nIf you choose not to do this, the COM service will not\n"
            "be available.");
  EXPECT_EQ(seen.group, " COM Server ");
  EXPECT_EQ(seen.search, "&Search");
  EXPECT_EQ(seen.cancel, "&Cancel");
  EXPECT_EQ(seen.edit, "VOSK.EXE");
  EXPECT_TRUE(seen.readOnly);
  EXPECT_EQ(seen.size, QSize(343, 283));
  // (10, 10) places the dialog at the upper-left corner named in the test's title.
  EXPECT_EQ(seen.position, QPoint(10, 10));
  EXPECT_EQ(seen.images, 14);
  // Cancelling never opens the file dialog.
  EXPECT_TRUE(files.asked.empty());
}

TEST_F(SearchFormTest, ItsWidgetsComeFromTheDialogModuleBesideTheLibrary) {
  TOLESearchForm form;
  EXPECT_EQ(form.Edit1Text(), "Edit1");  // widgets were made
  // Once the form has made its widgets, the GUI module must be among the loaded objects, loaded
  // from the library folder itself.
  std::vector<std::string> loaded = test::LoadedObjects();
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), platform::LibraryFolder() + "/libquelbar-gui.so"), loaded.end());
}

TEST_F(SearchFormTest, EscapeAndTheCloseBoxCancelWithoutSearching) {
  // Both the Escape key and closing the window must end with mrCancel and no search.
  for (bool escape : {true, false}) {
    TOLESearchForm form;
    ModalAnswers answers({[&](QWidget* dialog) {
      if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
      else
        dialog->close();
    }});
    EXPECT_EQ(form.ShowModal(), gui::mrCancel);
  }
  EXPECT_TRUE(files.asked.empty());
}

TEST_F(SearchFormTest, ExtensionRule) {
  struct Case {
    const char* name;
    bool library;
  };
  const Case cases[] = {{"VOSK.EXE", false}, {"server.dll", true}, {"SERVER.DLL", true}, {"Server.DlL", true},
                        {"noextension", false}, {"folder.dll/server", false}, {"server.dll.exe", false},
                        {"server.dllx", false}, {".dll", true}};
  // A name counts as a library only when its last element ends in ".dll" in any letter case:
  // ".dll" inside a folder name, before a further extension or followed by more letters does not
  // count, while ".dll" alone does.
  for (const Case& c : cases) EXPECT_EQ(TOLESearchForm::IsLibraryName(c.name), c.library) << c.name;
}

TEST_F(SearchFormTest, RegistrationCommandLinesKeepEveryPathWhole) {
  // A program path is quoted only when it contains a blank, and "/regserver" follows it.
  EXPECT_EQ(TOLESearchForm::RegistrationCommandLine("/opt/vosk/VOSK.EXE", false), "/opt/vosk/VOSK.EXE /regserver");
  EXPECT_EQ(TOLESearchForm::RegistrationCommandLine("/opt/My Apps/VOSK.EXE", false),
            "\"/opt/My Apps/VOSK.EXE\" /regserver");
  // A program name cannot hold a quote on a command line: nothing is run.
  EXPECT_EQ(TOLESearchForm::RegistrationCommandLine("/opt/a\"b/VOSK.EXE", false), "");

  std::string tool = TOLESearchForm::RegistrationToolPath();
  EXPECT_EQ(tool, REGSVR_TOOL);
  // A library is registered through the tool. The line must split back into exactly the tool path
  // and the library path, even when that path holds quotes, blanks, backslashes or ends in two
  // backslashes.
  for (std::string path : {"/opt/vosk/VOSK.DLL", "/opt/My \"Apps\"/x\\ y\\.dll", "/tmp/a b\\\\"}) {
    std::string line = TOLESearchForm::RegistrationCommandLine(path, true);
    EXPECT_EQ(platform::SplitCommandLine(line), (std::vector<std::string>{tool, path})) << line;
  }
}

TEST_F(SearchFormTest, SearchRunsTheChosenApplicationWithRegserver) {
  files.choices = {FAKEVOSK_PROGRAM};
  // A non-default cursor is set before the search, so the check after it can show that the cursor
  // is put back as it was.
  gui::SetScreenCursor(gui::crIBeam);
  TOLESearchForm form;
  form.SetEdit1Text("VOSK.EXE");
  ModalAnswers answers({[](QWidget* dialog) { ClickButton(dialog, "SearchButton"); }});
  EXPECT_EQ(form.ShowModal(), gui::mrOk);
  ASSERT_EQ(files.asked.size(), 1u);
  const gui::OpenDialogSettings& asked = files.asked[0];
  // A name ending in .EXE asks for applications; the edit text gives the proposed file name and
  // the host folder the starting folder.
  EXPECT_EQ(asked.filter, "Application (*.exe)|*.exe");
  EXPECT_EQ(asked.title, "Search COM Server");
  EXPECT_EQ(asked.defaultExt, "exe");
  EXPECT_EQ(asked.fileName, "VOSK.EXE");
  EXPECT_EQ(asked.initialDir, com.where().hostFolder());
  std::string registered;
  // Running the chosen program with /regserver left a local-server registration whose command line
  // names only that program.
  ASSERT_TRUE(platform::com::FindLocalServer(CLSID_TVoskOLEServer, registered));
  EXPECT_EQ(platform::SplitCommandLine(registered), (std::vector<std::string>{FAKEVOSK_PROGRAM}));
  EXPECT_EQ(gui::ScreenCursor(), gui::crIBeam);
  gui::SetScreenCursor(gui::crDefault);
}

TEST_F(SearchFormTest, SearchRegistersAChosenLibraryThroughTheTool) {
  files.choices = {FAKEVOSK_LIBRARY};
  TOLESearchForm form;
  form.SetEdit1Text("vosk.Dll");
  ModalAnswers answers({[](QWidget* dialog) { ClickButton(dialog, "SearchButton"); }});
  EXPECT_EQ(form.ShowModal(), gui::mrOk);
  ASSERT_EQ(files.asked.size(), 1u);
  // A name ending in ".Dll" counts as a library despite its mixed case, so the dialog asks for
  // libraries.
  EXPECT_EQ(files.asked[0].filter, "Dynamic Link Library (*.dll)|*.dll");
  // Busy only once a file is chosen.
  EXPECT_EQ(files.cursorsWhenAsked, (std::vector<gui::TCursor>{gui::crDefault}));
  std::string registered;
  // The library is registered as an in-process server under its own path, and the cursor
  // afterwards is the default it was before.
  ASSERT_TRUE(platform::com::FindInprocServer(CLSID_TVoskOLEServer, registered));
  EXPECT_EQ(registered, FAKEVOSK_LIBRARY);
  EXPECT_EQ(gui::ScreenCursor(), gui::crDefault);
}

TEST_F(SearchFormTest, CancelledFileDialogRunsNothingAndStillClosesWithOk) {
  TOLESearchForm form;
  form.SetEdit1Text("VOSK.EXE");
  ModalAnswers answers({[](QWidget* dialog) { ClickButton(dialog, "SearchButton"); }});
  // Cancelling the open dialog still closes the form with mrOk, and no server is registered.
  EXPECT_EQ(form.ShowModal(), gui::mrOk);
  EXPECT_EQ(files.asked.size(), 1u);
  std::string registered;
  EXPECT_FALSE(platform::com::FindLocalServer(CLSID_TVoskOLEServer, registered));
}

TEST_F(SearchFormTest, WithoutTheGuiThreadTheAnswerIsCancel) {
  int result = -1;
  std::thread worker([&] {
    TOLESearchForm form;
    // ShowModal called off the GUI thread shows nothing and answers mrCancel.
    result = form.ShowModal();
  });
  worker.join();
  EXPECT_EQ(result, gui::mrCancel);
}

TEST(OLESearchFormPointer, IsExportedAndNull) {
  Dl_info info{};
  // dladdr names the shared object that holds IsLibraryName, which is where the exported pointer
  // must live.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&TOLESearchForm::IsLibraryName), &info), 0);
  // RTLD_NOLOAD returns a handle only to an object already loaded and loads nothing new; dlclose
  // afterwards drops that extra reference.
  void* library = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << info.dli_fname;
  void* symbol = ::dlsym(library, "_OLESearchForm");
  ASSERT_NE(symbol, nullptr);
  // The exported symbol is a pointer to the form, and no form has been assigned to it.
  EXPECT_EQ(*static_cast<TOLESearchForm**>(symbol), nullptr);
  ::dlclose(library);
}
