// The desktop's colours for text that is in use and text that is not.
#pragma once

#include <QColor>

namespace quelbar::gui {

QColor WindowTextColor();
QColor InactiveCaptionColor();

}  // namespace quelbar::gui
