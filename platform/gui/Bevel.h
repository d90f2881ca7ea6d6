// A lowered line along the top edge of its rectangle, separating rows of a form.
#pragma once

#include <QWidget>

namespace quelbar::gui {

class Bevel : public QWidget {
  Q_OBJECT

 public:
  explicit Bevel(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quelbar::gui
