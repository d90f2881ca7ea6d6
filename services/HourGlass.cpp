/*
 * Shows the hourglass while the object lives; only an object that found another cursor restores
 * it, so nested objects leave that to the outermost.
 */
#include "services/HourGlass.h"

#include "platform/gui/GuiThread.h"
#include "platform/gui/ScreenCursor.h"

namespace quelbar {

HourGlass::HourGlass() {
  if (!gui::GuiAvailable()) return;
  gui::TCursor cursor = gui::ScreenCursor();
  if (cursor != gui::crHourGlass) {
    savedCursor = cursor;
    restore = true;
  }
  gui::SetScreenCursor(gui::crHourGlass);
}

HourGlass::~HourGlass() {
  if (restore) gui::SetScreenCursor(savedCursor);
}

}  // namespace quelbar
