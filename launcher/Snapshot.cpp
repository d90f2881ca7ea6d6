// Renders the launcher dialog, as it shows in the current folder, into a PNG file:
//   tamrel_snapshot <output.png>
// Run it headless (QT_QPA_PLATFORM=offscreen) in a package folder.
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>

#include <iostream>

#include "launcher/Unit1.h"

namespace {

constexpr int kTitleHeight = 24;
constexpr int kBorder = 1;

// A plain title bar and border around the client area, so the picture reads as a window.
QImage Framed(const QImage& client, const QString& title, const QFont& font) {
  QImage image(client.width() + 2 * kBorder, client.height() + kTitleHeight + kBorder, QImage::Format_RGB32);
  image.fill(QColor(96, 96, 96));
  QPainter painter(&image);
  const QRect bar(kBorder, kBorder, client.width(), kTitleHeight - kBorder);
  painter.fillRect(bar, QColor(52, 78, 128));
  QFont titleFont = font;
  titleFont.setBold(true);
  painter.setFont(titleFont);
  painter.setPen(Qt::white);
  painter.drawText(bar.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.drawText(bar.adjusted(8, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QString(QChar(0x2715)));
  painter.drawImage(kBorder, kTitleHeight, client);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: tamrel_snapshot <output.png>\n";
    return 2;
  }
  quelbar::launcher::TForm1 form;
  form.show();
  form.activateWindow();
  // The first focused row is highlighted once the window is active.
  const QDeadlineTimer deadline(5000);
  while (!form.isActiveWindow() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents();

  const QImage picture = Framed(form.grab().toImage(), form.windowTitle(), form.font());
  if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::cerr << "tamrel_snapshot: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
