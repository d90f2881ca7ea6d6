/*
 * Runs the toolkit's file-open dialog from an OpenDialogSettings. The "|"-separated filter string
 * becomes the toolkit's name filters, and paths cross between std::string and QString in the file
 * system's encoding. The chosen path is written back into settings.fileName.
 */
#include "platform/gui/module/QtOpenDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace quelbar::gui {

namespace {

// "Text|*.a;*.b|..." becomes Qt's "Text (*.a *.b)" entries.
QStringList NameFilters(const std::string& filter) {
  QStringList parts = QString::fromUtf8(filter).split('|');
  QStringList filters;
  // Walks the parts in pairs of description and patterns, and a trailing description with no
  // patterns is dropped. For example, "Text|*.a;*.b" splits into two parts and gives the one
  // filter "Text (*.a *.b)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // A description that already holds "(" is kept as it stands, so its patterns are not shown
    // twice.
    filters << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + patterns + ")");
  }
  return filters;
}

}  // namespace

bool RunOpenDialog(OpenDialogSettings& settings) {
  QFileDialog dialog(nullptr, QString::fromUtf8(settings.title), QFile::decodeName(settings.initialDir.c_str()));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(settings.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(settings.filter));
  dialog.setDefaultSuffix(QString::fromUtf8(settings.defaultExt));
  if (!settings.fileName.empty()) dialog.selectFile(QFile::decodeName(settings.fileName.c_str()));
  // An accepted dialog that returns no file also counts as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  settings.fileName = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  return true;
}

}  // namespace quelbar::gui
