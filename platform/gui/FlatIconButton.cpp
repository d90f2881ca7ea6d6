/*
 * A flat button that paints itself. It draws a one-pixel shade panel (sunken while held) when the
 * look or hover calls for it, then the state's glyph at the left margin, centred vertically, then
 * the caption after it. A focus rectangle inset by three pixels comes last. Hover is tracked from
 * enter and leave events. Focus signals pass through holdsFocus, so a window that merely loses and
 * regains activation emits neither Exited nor Entered.
 */
#include "platform/gui/FlatIconButton.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace quelbar::gui {

namespace {

// kMargin pads the glyph on the left and the caption on the right, and kGlyphGap separates glyph
// from caption.
constexpr int kMargin = 4;
constexpr int kGlyphGap = 4;

}  // namespace

FlatIconButton::FlatIconButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void FlatIconButton::SetGlyphs(const QPixmap& enabled, const QPixmap& down,
                               const QPixmap& disabled) {
  glyphEnabled = enabled;
  glyphDown = down;
  glyphDisabled = disabled;
  update();
}

void FlatIconButton::SetLook(Look newLook) {
  look = newLook;
  update();
}

void FlatIconButton::SetShowFocus(bool show) {
  showFocus = show;
  update();
}

void FlatIconButton::SetFontColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::ButtonText, color);
  setPalette(colours);
}

QColor FlatIconButton::FontColor() const { return palette().color(QPalette::ButtonText); }

const QPixmap& FlatIconButton::CurrentGlyph() const {
  // A disabled button draws its disabled glyph, or nothing when that pixmap is null.
  if (!isEnabled()) return glyphDisabled;
  // Without a down glyph, the enabled glyph is drawn while held.
  if (isDown() && !glyphDown.isNull()) return glyphDown;
  return glyphEnabled;
}

void FlatIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  const bool pressed = isDown();
  // With Look::None, the frame shows only while held, or while hovered and enabled.
  if (pressed || look == Look::Frame || (hovered && isEnabled()))
    qDrawShadePanel(&painter, area, palette(), pressed, 1);

  // Held down, the face moves by one pixel as a raised button would.
  const int shift = pressed ? 1 : 0;
  int x = kMargin + shift;
  const QPixmap& glyph = CurrentGlyph();
  if (!glyph.isNull()) {
    // deviceIndependentSize divides by the device pixel ratio, so a 32x32 pixmap at ratio 2 takes
    // 16x16 on the widget.
    const QSize glyphSize = glyph.deviceIndependentSize().toSize();
    painter.drawPixmap(x, (height() - glyphSize.height()) / 2 + shift, glyph);
    // A 16-pixel-wide glyph puts the caption at x = 4 + 16 + 4 = 24, or 25 while held.
    x += glyphSize.width() + kGlyphGap;
  }
  if (!text().isEmpty()) {
    const QRect textArea(x, shift, width() - x - kMargin, height());
    // TextShowMnemonic draws an ampersand as an underline under the following letter.
    style()->drawItemText(&painter, textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                          palette(), isEnabled(), text(), QPalette::ButtonText);
  }
  if (showFocus && hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = area.adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

void FlatIconButton::keyPressEvent(QKeyEvent* event) {
  // Return clicks the focused button, as on any dialog button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void FlatIconButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  // Focus returning when the window is reactivated finds holdsFocus still set and emits nothing.
  if (!holdsFocus) {
    holdsFocus = true;
    emit Entered();
  }
}

void FlatIconButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  // While the window is merely inactive it still names this button as its focus.
  const QWidget* keeper = window()->focusWidget();
  // The signal is emitted only when the window's focus widget has really moved to another control.
  if (holdsFocus && keeper != this) {
    holdsFocus = false;
    emit Exited();
  }
}

void FlatIconButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovered = true;
  // This repaints so that the hover frame of Look::None appears or goes.
  update();
  emit MouseEntered();
}

void FlatIconButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovered = false;
  update();
  emit MouseLeft();
}

}  // namespace quelbar::gui
