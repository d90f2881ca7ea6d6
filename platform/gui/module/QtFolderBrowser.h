// The folder browser made of the toolkit's file dialog, with a status line, run
// modally on the GUI thread.
#pragma once

#include <string>

#include "platform/gui/FolderBrowser.h"

namespace quelbar::gui {

// As BrowseForFolder.
bool RunFolderBrowser(const std::string& title, FolderBrowserCallback callback, long userData, std::string& folder);

}  // namespace quelbar::gui
