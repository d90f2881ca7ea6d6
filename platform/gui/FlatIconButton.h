// A flat push button with an icon on the left and a left-aligned caption. It draws
// one of three glyphs (enabled, held down, disabled) and tells when it takes or
// loses the keyboard focus and when the mouse enters or leaves it.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace quelbar::gui {

class FlatIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  // None: a frame only while the mouse is over the button or it is held down.
  // Frame: always a frame.
  enum class Look { None, Frame };

  explicit FlatIconButton(QWidget* parent);

  void SetGlyphs(const QPixmap& enabled, const QPixmap& down, const QPixmap& disabled);
  void SetLook(Look look);
  // Whether the focused button draws a focus rectangle.
  void SetShowFocus(bool show);
  void SetFontColor(const QColor& color);
  QColor FontColor() const;

 signals:
  // The focus moved to this button from another control of the window, or away from
  // it. A window losing and regaining activation is no move: the control keeps it.
  void Entered();
  void Exited();
  void MouseEntered();
  void MouseLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const QPixmap& CurrentGlyph() const;

  QPixmap glyphEnabled;
  QPixmap glyphDown;
  QPixmap glyphDisabled;
  Look look = Look::None;
  bool showFocus = true;
  bool hovered = false;
  bool holdsFocus = false;
};

}  // namespace quelbar::gui
