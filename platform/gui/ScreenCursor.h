// The screen cursor: one cursor shape for the whole application, shown over every
// window, as a busy indicator uses it. Values are those of the form library the
// dialogs were designed with; crDefault shows each window's own cursor.
#pragma once

#include <cstdint>

namespace quelbar::gui {

using TCursor = std::int16_t;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;

// crDefault without a GUI (see GuiAvailable).
TCursor ScreenCursor();
// Does nothing without a GUI.
void SetScreenCursor(TCursor cursor);

}  // namespace quelbar::gui
