/*
 * A fixed-size dialog window that centres its frame on its screen's available area the first time
 * it is shown by the program. It emits Shown on each such show. Return or Enter without modifiers
 * clicks the default button when that button is visible and enabled, and other keys go to QWidget.
 */
#include "platform/gui/DialogForm.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QScreen>

namespace quelbar::gui {

DialogForm::DialogForm(int clientWidth, int clientHeight, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setFixedSize(clientWidth, clientHeight);
}

void DialogForm::SetDefaultButton(QAbstractButton* button) { defaultButton = button; }

void DialogForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, as after un-minimising, and they are neither
  // centred nor announced.
  if (event->spontaneous()) return;
  // Centred once; a dialog the user has moved stays where it was put.
  if (!centred && isWindow()) {
    if (const QScreen* target = screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(target->availableGeometry().center());
      move(frame.topLeft());
    }
    centred = true;
  }
  emit Shown();
}

void DialogForm::keyPressEvent(QKeyEvent* event) {
  const bool confirm = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (confirm && event->modifiers() == Qt::NoModifier && defaultButton &&
      defaultButton->isVisible() && defaultButton->isEnabled()) {
    defaultButton->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quelbar::gui
