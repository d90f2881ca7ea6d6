#include "platform/gui/SystemColors.h"

#include <QApplication>
#include <QPalette>

namespace quelbar::gui {

QColor WindowTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::WindowText); }

// Halfway between text and background: readable, yet clearly not the selected line,
// in light and dark colour schemes alike.
QColor InactiveCaptionColor() {
  const QColor text = WindowTextColor();
  const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Window);
  return QColor((text.red() + face.red()) / 2, (text.green() + face.green()) / 2, (text.blue() + face.blue()) / 2);
}

}  // namespace quelbar::gui
