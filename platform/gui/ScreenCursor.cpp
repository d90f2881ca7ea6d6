/*
 * Passes cursor reads and changes to the dialog module, answering crDefault and ignoring changes
 * when it is absent.
 */
#include "platform/gui/ScreenCursor.h"

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

TCursor ScreenCursor() {
  GuiModule* module = TheGuiModule();
  return module ? module->ScreenCursor() : crDefault;
}

void SetScreenCursor(TCursor cursor) {
  if (GuiModule* module = TheGuiModule()) module->SetScreenCursor(cursor);
}

}  // namespace quelbar::gui
