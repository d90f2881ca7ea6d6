// A caption on a form: plain text at a fixed top-left corner, sized to its text.
#pragma once

#include <QColor>
#include <QLabel>

namespace quelbar::gui {

class Label : public QLabel {
  Q_OBJECT

 public:
  // Line breaks in the caption may be written "\r\n" or "\n".
  Label(const QString& caption, QWidget* parent);

  void SetCaption(const QString& caption);
  void SetFontColor(const QColor& color);
  QColor FontColor() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FitToText();
};

}  // namespace quelbar::gui
