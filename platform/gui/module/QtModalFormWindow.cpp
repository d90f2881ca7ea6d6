/*
 * Builds the module's modal forms out of Qt widgets. One heap-held Widgets object owns the dialog,
 * a name-to-widget map used to find parents and to read and write texts, the buttons in the order
 * they were added, and the show callback, which an event filter on the dialog runs. Every control
 * is made as a child of the dialog or of a named control, so destroying the dialog frees them all.
 * Button and image pictures are painted at the size needed.
 */
#include "platform/gui/module/QtModalFormWindow.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <map>

#include "platform/gui/ErrorMessage.h"
#include "platform/gui/module/QtGuiModule.h"

namespace quelbar::gui {

namespace {

// Line breaks are normalised so "a\r\nb" shows as two lines without a stray carriage return;
// object names skip this step.
QString FromUtf8(const std::string& text) {
  QString converted = QString::fromUtf8(text);
  converted.replace("\r\n", "\n");
  return converted;
}

// Splits a 0xRRGGBB value into channels: 0xC08040 gives red 192, green 128, blue 64; any higher
// byte is dropped.
QColor Colour(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QPixmap Draw(Picture picture, int size, bool enabled) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor red = enabled ? QColor(0xC0, 0, 0) : QColor(0x80, 0x80, 0x80);
  QColor ink = enabled ? QColor(0, 0, 0) : QColor(0x80, 0x80, 0x80);
  // Shapes are laid out on a 16-unit grid scaled by s: a 16-pixel button glyph has s = 1, a
  // 32-pixel image s = 2.
  double s = size / 16.0;
  switch (picture) {
    case Picture::QuestionMark: {
      QFont font("Sans Serif");
      font.setBold(true);
      font.setPixelSize(size - 4);
      painter.setFont(font);
      painter.setPen(red);
      painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, "?");
      break;
    }
    case Picture::NoEntry:
      painter.setPen(QPen(red, 2 * s));
      // A ring inset two units on each side, crossed by a slash from lower left to upper right.
      painter.drawEllipse(QRectF(2 * s, 2 * s, 12 * s, 12 * s));
      painter.drawLine(QPointF(4 * s, 12 * s), QPointF(12 * s, 4 * s));
      break;
    case Picture::SearchHand: {
      painter.setPen(QPen(ink, 1 * s, Qt::DotLine));
      painter.drawLine(QPointF(9 * s, 12 * s), QPointF(15 * s, 12 * s));
      QPainterPath hand;  // a fist with the forefinger stretched towards the line
      hand.addRoundedRect(QRectF(1 * s, 5 * s, 6 * s, 6 * s), 1.5 * s, 1.5 * s);
      hand.addRoundedRect(QRectF(6 * s, 6 * s, 6 * s, 2 * s), 1 * s, 1 * s);
      painter.setPen(QPen(ink, 0.8 * s));
      painter.setBrush(enabled ? QColor(0xFF, 0xE0, 0xB0) : QColor(0xD0, 0xD0, 0xD0));
      // simplified() merges the two overlapping rectangles into one outline, so no seam is stroked
      // where the finger meets the fist.
      painter.drawPath(hand.simplified());
      break;
    }
    case Picture::None:
      break;
  }
  return pixmap;
}

}  // namespace

// A QObject so that it can act as the dialog's event filter.
struct QtModalFormWindow::Widgets : QObject {
  QDialog dialog;
  std::map<std::string, QWidget*> byName;
  std::vector<QPushButton*> buttons;
  std::function<void()> onShow;

  // An empty or unknown parent name falls back to the dialog itself; any named control, not only
  // panels and group boxes, can serve as a parent.
  QWidget* Parent(const std::string& name) {
    auto found = byName.find(name);
    return found == byName.end() ? &dialog : found->second;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false lets the Show event go on to the dialog; onShow runs on every show, not only
    // the first.
    if (watched == &dialog && event->type() == QEvent::Show && onShow) onShow();
    return false;
  }
};

QtModalFormWindow::QtModalFormWindow(const std::string& objectName, const std::string& caption, int clientWidth,
                                     int clientHeight)
    : widgets(std::make_unique<Widgets>()) {
  QDialog& dialog = widgets->dialog;
  dialog.setObjectName(QString::fromUtf8(objectName));
  dialog.setWindowTitle(FromUtf8(caption));
  dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint);
  // The given client size is both minimum and maximum, so the user cannot resize the form.
  dialog.setFixedSize(clientWidth, clientHeight);
  QFont font = dialog.font();
  font.setFamily("MS Sans Serif");
  font.setPixelSize(11);
  dialog.setFont(font);
  dialog.installEventFilter(widgets.get());
}

QtModalFormWindow::~QtModalFormWindow() = default;

void QtModalFormWindow::AddLabel(const std::string& name, const std::string& parent, Bounds b,
                                 const std::string& caption, std::uint32_t fontColour) {
  auto* label = new QLabel(FromUtf8(caption), widgets->Parent(parent));
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(b.left, b.top, b.width, b.height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Colour(fontColour));
  label->setPalette(palette);
  // A repeated name replaces the map entry; the earlier widget stays on the form but can no longer
  // be found by name.
  widgets->byName[name] = label;
}

void QtModalFormWindow::AddPanel(const std::string& name, Bounds b) {
  auto* panel = new QFrame(&widgets->dialog);
  panel->setObjectName(QString::fromUtf8(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setGeometry(b.left, b.top, b.width, b.height);
  widgets->byName[name] = panel;
}

void QtModalFormWindow::AddGroupBox(const std::string& name, Bounds b, const std::string& caption) {
  auto* box = new QGroupBox(FromUtf8(caption), &widgets->dialog);
  box->setObjectName(QString::fromUtf8(name));
  box->setGeometry(b.left, b.top, b.width, b.height);
  widgets->byName[name] = box;
}

void QtModalFormWindow::AddEdit(const std::string& name, const std::string& parent, Bounds b,
                                const std::string& text, bool readOnly) {
  auto* edit = new QLineEdit(FromUtf8(text), widgets->Parent(parent));
  edit->setObjectName(QString::fromUtf8(name));
  edit->setGeometry(b.left, b.top, b.width, b.height);
  edit->setReadOnly(readOnly);
  widgets->byName[name] = edit;
}

void QtModalFormWindow::AddButton(const std::string& name, Bounds b, const std::string& caption, Picture glyph,
                                  int modalResult, bool isDefault, bool isCancel, std::function<void()> onClick) {
  QDialog& dialog = widgets->dialog;
  auto* button = new QPushButton(FromUtf8(caption), &dialog);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(b.left, b.top, b.width, b.height);
  if (glyph != Picture::None) {
    QIcon icon;
    icon.addPixmap(Draw(glyph, 16, true), QIcon::Normal);
    icon.addPixmap(Draw(glyph, 16, false), QIcon::Disabled);
    button->setIcon(icon);
  }
  // Without autoDefault, Enter presses only the button marked default, never merely the focused
  // one.
  button->setAutoDefault(false);
  button->setDefault(isDefault);
  if (isCancel) {
    // Esc: QDialog rejects on its own, which gives mrCancel; a cancel button with
    // another result is clicked instead.
    if (modalResult != mrCancel) {
      // This shortcut makes Esc click the button, so its own result and onClick apply instead of
      // the dialog's plain rejection.
      auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &dialog);
      QObject::connect(escape, &QShortcut::activated, button, &QPushButton::click);
    }
  }
  // The dialog is the connection's context, so the lambda goes when the dialog does; onClick and
  // modalResult are copied in.
  QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, onClick, modalResult] {
    if (onClick) {
      // Exceptions must not cross the toolkit's event loop.
      try {
        onClick();
      } catch (const std::exception& error) {
        // The error is shown over the form, and the form still closes below when a result was
        // given.
        ShowErrorMessage(&dialog, QString::fromLocal8Bit(error.what()));
      } catch (...) {
        ShowErrorMessage(&dialog, "An unknown error occurred.");
      }
    }
    // done() makes exec() return this value, so mrOk reaches ShowModal as 1 and mrCancel as 2.
    if (modalResult != mrNone) dialog.done(modalResult);
  });
  // Chains each new button after the previous one: adding A, B, C gives tab order A, B, C.
  if (!widgets->buttons.empty()) QWidget::setTabOrder(widgets->buttons.back(), button);
  widgets->buttons.push_back(button);
  widgets->byName[name] = button;
}

void QtModalFormWindow::AddImage(const std::string& name, Bounds b, Picture picture) {
  auto* image = new QLabel(&widgets->dialog);
  image->setObjectName(QString::fromUtf8(name));
  image->setGeometry(b.left, b.top, b.width, b.height);
  // Drawn square at the smaller side: bounds 40 by 32 give a 32-pixel picture with s = 2.
  image->setPixmap(Draw(picture, std::min(b.width, b.height), true));
  widgets->byName[name] = image;
}

void QtModalFormWindow::SetText(const std::string& name, const std::string& text) {
  auto found = widgets->byName.find(name);
  if (found == widgets->byName.end()) return;
  QString converted = FromUtf8(text);
  // Panels match no branch and are left unchanged; images are QLabels and take the label branch.
  if (auto* edit = qobject_cast<QLineEdit*>(found->second)) edit->setText(converted);
  else if (auto* label = qobject_cast<QLabel*>(found->second)) label->setText(converted);
  else if (auto* box = qobject_cast<QGroupBox*>(found->second)) box->setTitle(converted);
  else if (auto* button = qobject_cast<QPushButton*>(found->second)) button->setText(converted);
}

std::string QtModalFormWindow::Text(const std::string& name) const {
  auto found = widgets->byName.find(name);
  if (found == widgets->byName.end()) return "";
  QString text;
  // A panel matches no branch and reads back as "", like an unknown name.
  if (auto* edit = qobject_cast<QLineEdit*>(found->second)) text = edit->text();
  else if (auto* label = qobject_cast<QLabel*>(found->second)) text = label->text();
  else if (auto* box = qobject_cast<QGroupBox*>(found->second)) text = box->title();
  else if (auto* button = qobject_cast<QPushButton*>(found->second)) text = button->text();
  return text.toUtf8().toStdString();
}

void QtModalFormWindow::SetPosition(int left, int top) {
  widgets->dialog.move(left, top);
}
int QtModalFormWindow::Left() const { return widgets->dialog.x(); }
int QtModalFormWindow::Top() const { return widgets->dialog.y(); }

void QtModalFormWindow::SetOnShow(std::function<void()> onShow) {
  widgets->onShow = std::move(onShow);
}

int QtModalFormWindow::ShowModal() {
  // Checked again at show time, since the form might be shown on a thread other than the one that
  // made it.
  if (!QtGuiAvailable()) return mrCancel;
  if (!widgets->buttons.empty()) widgets->buttons.front()->setFocus();
  int result = widgets->dialog.exec();
  // Esc, the close box and reject() all give QDialog::Rejected, reported as mrCancel.
  return result == QDialog::Rejected ? int(mrCancel) : result;
}

}  // namespace quelbar::gui
