#include "platform/gui/SystemColors.h"

#include <QApplication>
#include <QPalette>

namespace quelbar::gui {

QColor WindowTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::WindowText); }

// The palette's greyed text: readable, yet clearly not the selected line.
QColor InactiveCaptionColor() {
  return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
}

}  // namespace quelbar::gui
