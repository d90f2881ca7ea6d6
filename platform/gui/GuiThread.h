// Whether the calling code may show windows: the library also serves programs
// without a GUI, and widgets may only be touched on the GUI thread.
#pragma once

namespace quelbar::gui {

// True when a widgets application object exists and this is its thread.
bool GuiAvailable();

}  // namespace quelbar::gui
