#include "platform/gui/Label.h"

#include <QEvent>

namespace quelbar::gui {

Label::Label(const QString& caption, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetCaption(caption);
}

void Label::SetCaption(const QString& caption) {
  QString text = caption;
  text.replace("\r\n", "\n");
  setText(text);
  FitToText();
}

void Label::SetFontColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, color);
  setPalette(colours);
}

QColor Label::FontColor() const { return palette().color(QPalette::WindowText); }

void Label::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitToText();
}

// The text decides the size, so a caption is never cut off whatever font the desktop has.
void Label::FitToText() { resize(sizeHint()); }

}  // namespace quelbar::gui
