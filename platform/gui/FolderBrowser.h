// The folder browser: a dialog that lets the user choose one folder, telling a
// callback when it opens and whenever the selection changes.
#pragma once

#include <string>

namespace quelbar::gui {

// The messages of the callback.
constexpr unsigned BFFM_INITIALIZED = 1;  // the browser is open; parameter unused
constexpr unsigned BFFM_SELCHANGED = 2;   // parameter: the selected folder (const char*), or null

// What a callback may ask of the open browser.
class FolderBrowserWindow {
 public:
  virtual ~FolderBrowserWindow() = default;
  virtual void SetSelection(const std::string& folder) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
};

using FolderBrowserCallback = int (*)(FolderBrowserWindow* window, unsigned message, const void* parameter,
                                      long userData);

// Runs the browser modally. True with folder set when the user chose a folder; false
// after Cancel, and at once without a GUI (see GuiAvailable).
bool BrowseForFolder(const std::string& title, FolderBrowserCallback callback, long userData, std::string& folder);

}  // namespace quelbar::gui
