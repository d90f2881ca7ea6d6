// The dialog module: the widgets behind the library's windows (its forms, the file
// and folder dialogs, the screen cursor, the error messages) live in a shared object
// of their own beside the library, which links the GUI toolkit. The library loads it
// the first time a window is asked for in a process that has the toolkit loaded, so a
// program that has not loaded the toolkit itself (one without a GUI) never loads
// either. Without the module every window answers as without a GUI. This is the
// library's bond with its own module, built with it; no interface for programs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/FolderBrowser.h"
#include "platform/gui/ModalForm.h"
#include "platform/gui/OpenDialog.h"
#include "platform/gui/ScreenCursor.h"

namespace quelbar::gui {

// The widgets of one form; ModalForm hands each call on to them.
class ModalFormWindow {
 public:
  virtual ~ModalFormWindow() = default;
  virtual void AddLabel(const std::string& name, const std::string& parent, Bounds bounds, const std::string& caption,
                        std::uint32_t fontColour) = 0;
  virtual void AddPanel(const std::string& name, Bounds bounds) = 0;
  virtual void AddGroupBox(const std::string& name, Bounds bounds, const std::string& caption) = 0;
  virtual void AddEdit(const std::string& name, const std::string& parent, Bounds bounds, const std::string& text,
                       bool readOnly) = 0;
  virtual void AddButton(const std::string& name, Bounds bounds, const std::string& caption, Picture glyph,
                         int modalResult, bool isDefault, bool isCancel, std::function<void()> onClick) = 0;
  virtual void AddImage(const std::string& name, Bounds bounds, Picture picture) = 0;
  virtual void SetText(const std::string& name, const std::string& text) = 0;
  virtual std::string Text(const std::string& name) const = 0;
  virtual void SetPosition(int left, int top) = 0;
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual void SetOnShow(std::function<void()> onShow) = 0;
  virtual int ShowModal() = 0;
};

// What the module does for the library; each call as its namesake in platform/gui.
class GuiModule {
 public:
  virtual bool GuiAvailable() = 0;
  virtual TCursor ScreenCursor() = 0;
  virtual void SetScreenCursor(TCursor cursor) = 0;
  // The toolkit's own file dialog.
  virtual bool ExecuteOpenDialog(OpenDialogSettings& settings) = 0;
  virtual bool BrowseForFolder(const std::string& title, FolderBrowserCallback callback, long userData,
                               std::string& folder) = 0;
  // Null without a GUI.
  virtual std::unique_ptr<ModalFormWindow> NewModalForm(const std::string& objectName, const std::string& caption,
                                                        int clientWidth, int clientHeight) = 0;

 protected:
  // The module's one object lives as long as the process.
  ~GuiModule() = default;
};

// The module's file, beside the library's own.
constexpr char kGuiModuleFileName[] = "libquelbar-gui.so";
// The module's one exported function: its GuiModule when the module was built from
// the same interface (the key the build derives from these headers), else null.
constexpr char kGuiModuleEntryName[] = "quelbar_gui_module";
using GuiModuleEntry = GuiModule* (*)(const char* interfaceKey);

// The loaded module, loaded on the first call that finds the GUI toolkit in the
// process; null while the toolkit is not loaded, and for good when the module is
// missing, cannot be loaded or was built from another interface.
GuiModule* TheGuiModule();

}  // namespace quelbar::gui
