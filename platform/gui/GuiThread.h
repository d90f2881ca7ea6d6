// Whether the calling code may show windows: the library also serves programs
// without a GUI, and widgets may only be touched on the GUI thread.
#pragma once

namespace quelbar::gui {

// True when a widgets application object exists, this is its thread and the dialog
// module beside the library could be loaded (see GuiModule.h). A program that has not
// loaded the widget toolkit itself has no GUI, and asking loads nothing.
bool GuiAvailable();

}  // namespace quelbar::gui
