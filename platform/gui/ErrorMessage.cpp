/*
 * Shows a modal critical message box with one OK button, taking the text as plain text so markup
 * appears literally.
 */
#include "platform/gui/ErrorMessage.h"

#include <QMessageBox>

namespace quelbar::gui {

void ShowErrorMessage(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace quelbar::gui
