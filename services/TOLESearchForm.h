// The modal dialog "COM Service Failure" that a COM client shows when it cannot
// create a sibling program's server object: it names the server's file and offers to
// find that file and register it, a library through the registration tool, an
// application through its own "/regserver" switch. Search closes it with mrOk (the
// client then tries again), Cancel, Esc and the close box with mrCancel. Without a
// GUI, off its thread, or without the dialog module beside the library (see
// platform/gui/GuiThread.h), ShowModal answers mrCancel at once.
#pragma once

#include <string>

#include "platform/gui/ModalForm.h"

namespace quelbar {

class TOLESearchForm {
 public:
  // Made for one question and destroyed after it; the form has no owner.
  TOLESearchForm();
  TOLESearchForm(const TOLESearchForm&) = delete;
  TOLESearchForm& operator=(const TOLESearchForm&) = delete;

  // The server's file name, as the client sets it before showing the form.
  void SetEdit1Text(const std::string& text);
  std::string Edit1Text() const;

  int ShowModal();
  int Left() const { return form.Left(); }
  int Top() const { return form.Top(); }
  // The form's controls by name ("Label1", "SearchButton", "Edit1", ...).
  gui::ModalForm& Form() { return form; }

  // Shows the form near the upper left corner of the screen.
  void FormShow();
  // Lets the user choose the server's file and registers it; the form then closes
  // with mrOk whether or not that worked.
  void SearchButtonClick();

  // A name whose extension is ".DLL" in any case is a library; anything else an
  // application.
  static bool IsLibraryName(const std::string& fileName);
  // The command line that registers the chosen file, every path quoted so that it
  // reaches the program as one argument; "" when the path cannot stand first on a
  // command line.
  static std::string RegistrationCommandLine(const std::string& chosenPath, bool library);
  // The registration tool for libraries, "regsvr" in the folder "quelbar" beside
  // this library.
  static std::string RegistrationToolPath();

  // How long the registration program may run before the form goes on without it.
  static constexpr int kRegistrationWaitLimitMs = 30000;

 private:
  gui::ModalForm form;
};

// The global form pointer of the dialog's unit. The library never sets it: every
// client creates a dialog of its own.
extern "C" TOLESearchForm* _OLESearchForm;

}  // namespace quelbar
