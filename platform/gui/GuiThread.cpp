/*
 * Reports a GUI only when the dialog module loads and itself confirms one.
 */
#include "platform/gui/GuiThread.h"

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

bool GuiAvailable() {
  GuiModule* module = TheGuiModule();
  return module && module->GuiAvailable();
}

}  // namespace quelbar::gui
