// The launcher's artwork, drawn in code: the setup glyph in its three states and the
// document glyph of the guide buttons.
#pragma once

#include <QPixmap>

namespace quelbar::launcher {

enum class GlyphState { Enabled, Down, Disabled };

QPixmap SetupGlyph(GlyphState state);
QPixmap DocumentGlyph();

}  // namespace quelbar::launcher
