/*
 * Builds the failure dialog's controls in code and handles its Search click: the click takes the
 * file name in Edit1, lets the user pick the file in an open dialog filtered by that name's kind,
 * and runs the registration command built from the pick. IsLibraryName decides the kind, while
 * RegistrationCommandLine and RegistrationToolPath build the command.
 */
#include "services/TOLESearchForm.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/gui/OpenDialog.h"
#include "platform/locations/Locations.h"
#include "platform/process/Process.h"
#include "services/HourGlass.h"
#include "services/TqwRunProgram.h"

namespace quelbar {

extern "C" {
TOLESearchForm* _OLESearchForm = nullptr;
}

namespace {

constexpr std::uint32_t clNavy = 0x000080;
constexpr int kImageRows[] = {8, 48, 88, 128, 168, 208, 248};

// Upper-cases only a to z and leaves every other byte as it is, so the result does not depend on
// the locale.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

TOLESearchForm::TOLESearchForm() : form("OLESearchForm", "COM Service Failure", 343, 283) {
  form.AddLabel("Label1", "", {48, 16, 186, 13}, "The connection to a COM server failed.");
  form.AddButton("SearchButton", {48, 248, 75, 25}, "&Search", gui::Picture::SearchHand, gui::mrOk, true, false,
                 [this] { SearchButtonClick(); });
  form.AddButton("CancelButton", {222, 248, 75, 25}, "&Cancel", gui::Picture::NoEntry, gui::mrCancel, false, true);
  form.AddPanel("Panel1", {48, 40, 249, 73});
  form.AddLabel("Label2", "Panel1", {6, 8, 235, 52},
                "The reason for this failure is normally an incorrect \r\n"
                "installation. COM servers have to be registered in \r\n"
                "Windows to be started automatically when a COM\r\n"
                "client tries to use a service.",
                clNavy);
  form.AddGroupBox("GroupBox1", {48, 184, 249, 49}, " COM Server ");
  form.AddEdit("Edit1", "GroupBox1", {8, 20, 233, 21}, "Edit1", true);
  form.AddLabel("Label3", "", {48, 136, 248, 39},
                "You can now search for the COM server.\r\n"
                "If you choose not to do this, the COM service will not\r\n"
                "be available.");
  // Image2 to Image8 form the left column at x 8 and Image9 to Image15 the right one at x 304,
  // each pair sharing a row.
  for (int i = 0; i < 7; ++i) {
    form.AddImage("Image" + std::to_string(2 + i), {8, kImageRows[i], 32, 32}, gui::Picture::QuestionMark);
    form.AddImage("Image" + std::to_string(9 + i), {304, kImageRows[i], 32, 32}, gui::Picture::QuestionMark);
  }
  form.SetOnShow([this] { FormShow(); });
  form.SetPosition(10, 10);
}

void TOLESearchForm::SetEdit1Text(const std::string& text) { form.SetText("Edit1", text); }
std::string TOLESearchForm::Edit1Text() const { return form.Text("Edit1"); }

int TOLESearchForm::ShowModal() { return form.ShowModal(); }

// Puts the form back at 10, 10 on every show, not only at construction.
void TOLESearchForm::FormShow() { form.SetPosition(10, 10); }

// The folder part is cut off first, so a dot in a folder name never counts: "a.dll/server" has no
// extension and is an application, "vosk.Dll" gives ".DLL" and is a library, and "x.dll.bak" gives
// ".BAK".
bool TOLESearchForm::IsLibraryName(const std::string& fileName) {
  std::string_view name = fileName;
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && UpperAscii(std::string(name.substr(dot))) == ".DLL";
}

std::string TOLESearchForm::RegistrationToolPath() {
  std::string library = platform::LibraryFolder();
  return library.empty() ? "" : library + "/quelbar/regsvr";
}

// For a library the result is the quoted tool, a space and the quoted path; for an application it
// is the quoted path and " /regserver". It is "" whenever the program's name cannot be quoted.
std::string TOLESearchForm::RegistrationCommandLine(const std::string& chosenPath, bool library) {
  std::string program;
  if (library) {
    std::string tool = RegistrationToolPath();
    if (tool.empty() || !platform::QuoteProgramName(tool, program)) return "";
    return program + " " + platform::QuoteArgument(chosenPath);
  }
  if (!platform::QuoteProgramName(chosenPath, program)) return "";
  return program + " /regserver";
}

void TOLESearchForm::SearchButtonClick() {
  std::string fileName = Edit1Text();
  bool library = IsLibraryName(fileName);
  gui::OpenDialogSettings dialog;
  dialog.title = "Search COM Server";
  dialog.defaultExt = "exe";
  dialog.initialDir = platform::CurrentLocations().hostFolder;
  dialog.fileName = fileName;
  dialog.filter = library ? "Dynamic Link Library (*.dll)|*.dll" : "Application (*.exe)|*.exe";
  // Cancel in the open dialog returns at once, with no command and no pause.
  if (!gui::ExecuteOpenDialog(dialog)) return;

  HourGlass busy;
  std::string commandLine = RegistrationCommandLine(dialog.fileName, library);
  if (!commandLine.empty()) {
    TqwRunProgram registration("");
    registration.showCommand = 0;
    registration.waitLimitMs = kRegistrationWaitLimitMs;
    // The outcome shows in the client's next attempt to connect.
    registration.Run(commandLine);
  }
  // The one-second pause follows every chosen file, whether or not a command ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

}  // namespace quelbar
