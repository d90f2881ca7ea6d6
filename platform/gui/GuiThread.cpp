#include "platform/gui/GuiThread.h"

#include <QApplication>
#include <QThread>

namespace quelbar::gui {

bool GuiAvailable() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

}  // namespace quelbar::gui
