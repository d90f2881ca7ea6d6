/*
 * Implements the module interface with Qt widgets, each entry point first checking that a
 * QApplication exists and that this is its thread. The exported entry function hands out one
 * process-wide QtGuiModule only for an interface key equal to the one this build was compiled
 * with. The module keeps the cursor value last set so that it can be read back.
 */
#include "platform/gui/module/QtGuiModule.h"

#include <QApplication>
#include <QCursor>
#include <QThread>
#include <cstring>

#include "platform/gui/module/QtFolderBrowser.h"
#include "platform/gui/module/QtModalFormWindow.h"
#include "platform/gui/module/QtOpenDialog.h"

#ifndef QUELBAR_GUI_MODULE_KEY
#error "QUELBAR_GUI_MODULE_KEY tells this build's module interface"
#endif

namespace quelbar::gui {

namespace {

// crArrow, crDefault and any unlisted value all map to the arrow; SetScreenCursor never passes
// crDefault here.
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

bool QtGuiAvailable() {
  // A bare QCoreApplication or QGuiApplication casts to null here, so only a widgets application
  // counts.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

bool QtGuiModule::GuiAvailable() { return QtGuiAvailable(); }

TCursor QtGuiModule::ScreenCursor() { return QtGuiAvailable() ? current : crDefault; }

void QtGuiModule::SetScreenCursor(TCursor cursor) {
  if (!QtGuiAvailable()) return;
  // One override cursor at most: the application-wide cursor is a single value.
  if (cursor == crDefault) {
    // For example, crHourGlass pushes an override, a following crIBeam swaps its shape, and
    // crDefault pops it again.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  } else if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(QCursor(ShapeOf(cursor)));
  } else {
    QApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
  }
  current = cursor;
}

bool QtGuiModule::ExecuteOpenDialog(OpenDialogSettings& settings) {
  return QtGuiAvailable() && RunOpenDialog(settings);
}

bool QtGuiModule::BrowseForFolder(const std::string& title, FolderBrowserCallback callback, long userData,
                                  std::string& folder) {
  return QtGuiAvailable() && RunFolderBrowser(title, callback, userData, folder);
}

std::unique_ptr<ModalFormWindow> QtGuiModule::NewModalForm(const std::string& objectName, const std::string& caption,
                                                           int clientWidth, int clientHeight) {
  if (!QtGuiAvailable()) return nullptr;
  return std::make_unique<QtModalFormWindow>(objectName, caption, clientWidth, clientHeight);
}

}  // namespace quelbar::gui

extern "C" __attribute__((visibility("default"))) quelbar::gui::GuiModule* quelbar_gui_module(
    const char* interfaceKey) {
  // A null or different key yields null, so a module from another build is never used.
  if (!interfaceKey || std::strcmp(interfaceKey, QUELBAR_GUI_MODULE_KEY) != 0) return nullptr;
  // Never destroyed: the library may still ask it while the process ends.
  static quelbar::gui::QtGuiModule* module = new quelbar::gui::QtGuiModule;
  return module;
}
