#include "platform/gui/ScreenCursor.h"

#include <QApplication>
#include <QCursor>

#include "platform/gui/GuiThread.h"

namespace quelbar::gui {

namespace {

// Only touched on the GUI thread.
TCursor current = crDefault;

Qt::CursorShape ShapeOf(TCursor cursor) {
  switch (cursor) {
    case crNone:
      return Qt::BlankCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crHourGlass:
      return Qt::WaitCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace

TCursor ScreenCursor() { return GuiAvailable() ? current : crDefault; }

void SetScreenCursor(TCursor cursor) {
  if (!GuiAvailable()) return;
  // One override cursor at most: the application-wide cursor is a single value.
  if (cursor == crDefault) {
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  } else if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(QCursor(ShapeOf(cursor)));
  } else {
    QApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
  }
  current = cursor;
}

}  // namespace quelbar::gui
