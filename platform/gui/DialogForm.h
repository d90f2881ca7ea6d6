// A fixed-size dialog window, centred on the screen when it is first shown. Esc does
// not close it: a dialog without a Cancel button has nothing to cancel.
#pragma once

#include <QWidget>

class QAbstractButton;

namespace quelbar::gui {

class DialogForm : public QWidget {
  Q_OBJECT

 public:
  DialogForm(int clientWidth, int clientHeight, QWidget* parent = nullptr);

  // Return or Enter that no control takes clicks this button, when it can be clicked.
  void SetDefaultButton(QAbstractButton* button);

 signals:
  // Each time the form is about to become visible, before it gets the focus.
  void Shown();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QAbstractButton* defaultButton = nullptr;
  bool centred = false;
};

}  // namespace quelbar::gui
