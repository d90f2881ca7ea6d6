// The dialog module's side: the library's windows made of the toolkit's widgets.
#pragma once

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

// True when a widgets application object exists and this is its thread: widgets may
// only be made there, and the toolkit ends the process when one is made without it.
bool QtGuiAvailable();

class QtGuiModule final : public GuiModule {
 public:
  bool GuiAvailable() override;
  TCursor ScreenCursor() override;
  void SetScreenCursor(TCursor cursor) override;
  bool ExecuteOpenDialog(OpenDialogSettings& settings) override;
  bool BrowseForFolder(const std::string& title, FolderBrowserCallback callback, long userData,
                       std::string& folder) override;
  std::unique_ptr<ModalFormWindow> NewModalForm(const std::string& objectName, const std::string& caption,
                                                int clientWidth, int clientHeight) override;

 private:
  // Only touched on the GUI thread.
  TCursor current = crDefault;
};

}  // namespace quelbar::gui
