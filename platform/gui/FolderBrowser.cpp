/*
 * Forwards the folder browser to the GUI module, returning false at once when there is no module.
 */
#include "platform/gui/FolderBrowser.h"

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

bool BrowseForFolder(const std::string& title, FolderBrowserCallback callback, long userData, std::string& folder) {
  GuiModule* module = TheGuiModule();
  return module && module->BrowseForFolder(title, callback, userData, folder);
}

}  // namespace quelbar::gui
