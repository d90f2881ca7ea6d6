// The file-open dialog. Tests put a provider of their own in place of the real one.
#pragma once

#include <string>

namespace quelbar::gui {

struct OpenDialogSettings {
  std::string title;
  // "Description|pattern|Description|pattern..."; patterns separated by ";".
  std::string filter;
  std::string defaultExt;
  std::string initialDir;
  // Preset in the dialog; the chosen file's full path afterwards.
  std::string fileName;
  bool pathMustExist = true;
  bool fileMustExist = true;
};

class OpenDialogProvider {
 public:
  virtual ~OpenDialogProvider() = default;
  // True with settings.fileName set to the chosen file; false after Cancel.
  virtual bool Execute(OpenDialogSettings& settings) = 0;
};

// Replaces the dialog (null: back to the real one). The provider is not owned.
void SetOpenDialogProvider(OpenDialogProvider* provider);

// Runs the dialog through the current provider. The real dialog answers false at
// once without a GUI (see GuiAvailable).
bool ExecuteOpenDialog(OpenDialogSettings& settings);

}  // namespace quelbar::gui
