/*
 * Runs the file-open dialog through a replaceable provider, falling back to the module's dialog
 * when none is set.
 */
#include "platform/gui/OpenDialog.h"

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

namespace {

OpenDialogProvider* replacement = nullptr;

}  // namespace

void SetOpenDialogProvider(OpenDialogProvider* provider) { replacement = provider; }

bool ExecuteOpenDialog(OpenDialogSettings& settings) {
  // A set provider answers even without a GUI.
  if (replacement) return replacement->Execute(settings);
  GuiModule* module = TheGuiModule();
  return module && module->ExecuteOpenDialog(settings);
}

}  // namespace quelbar::gui
