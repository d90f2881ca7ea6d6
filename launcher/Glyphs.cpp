/*
 * Paints the launcher's 32-pixel glyphs into transparent images and returns them as pixmaps.
 * SetupGlyph picks the drawing by state: Down lowers the arrow by three pixels, and Disabled greys
 * the normal drawing. Enabled falls through to the normal drawing. DocumentGlyph has a single
 * look.
 */
#include "launcher/Glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace quelbar::launcher {

namespace {

constexpr int kGlyphSize = 32;

QImage Canvas() {
  QImage image(kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
  // Anything left unpainted stays fully transparent, so the button behind shows through.
  image.fill(Qt::transparent);
  return image;
}

// Grey, lighter and half transparent: the look of a control that cannot be used.
QImage Greyed(const QImage& source) {
  // The image is converted to non-premultiplied ARGB32 first, so each pixel's colour channels can
  // be read and rewritten apart from its alpha.
  QImage result = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      // Grey 0..255 maps onto 128..255: black becomes 128 and white becomes 255. Alpha is halved,
      // so an opaque pixel ends at 127.
      const int grey = 128 + qGray(line[x]) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
    }
  }
  return result;
}

// An open carton with an arrow going into it; held down, the arrow sits deeper.
QImage DrawSetup(int arrowDepth) {
  QImage image = Canvas();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  const QColor outline(92, 62, 28);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(QColor(214, 160, 92));
  // Half-pixel coordinates put the one-pixel pen on pixel centres, which keeps lines sharp under
  // antialiasing.
  painter.drawRect(QRectF(5.5, 15.5, 21, 14));
  painter.setBrush(QColor(236, 190, 124));
  for (const double side : {1.0, -1.0}) {
    // The flaps mirror each other about the carton's middle.
    const auto x = [side](double fromLeft) { return side > 0 ? fromLeft : 32 - fromLeft; };
    painter.drawPolygon(QPolygonF{QPointF(x(5.5), 15.5), QPointF(x(1.5), 11.5), QPointF(x(11.5), 11.5),
                                  QPointF(x(13.5), 15.5)});
  }
  painter.setPen(QPen(QColor(150, 104, 52), 1));
  painter.drawLine(QPointF(9.5, 22.5), QPointF(22.5, 22.5));

  // The arrow's top sits at 1.5, or at 4.5 when held down. Its point at top + 15 then reaches 16.5
  // or 19.5, just below the carton's top edge at 15.5.
  const double top = 1.5 + arrowDepth;
  QPainterPath arrow;
  arrow.moveTo(13.5, top);
  arrow.lineTo(18.5, top);
  arrow.lineTo(18.5, top + 8);
  arrow.lineTo(23.5, top + 8);
  arrow.lineTo(16, top + 15);
  arrow.lineTo(8.5, top + 8);
  arrow.lineTo(13.5, top + 8);
  arrow.closeSubpath();
  painter.setPen(QPen(QColor(24, 100, 36), 1));
  painter.setBrush(QColor(64, 170, 72));
  painter.drawPath(arrow);
  return image;
}

}  // namespace

QPixmap SetupGlyph(GlyphState state) {
  switch (state) {
    case GlyphState::Down:
      return QPixmap::fromImage(DrawSetup(3));
    case GlyphState::Disabled:
      return QPixmap::fromImage(Greyed(DrawSetup(0)));
    case GlyphState::Enabled:
      break;
  }
  return QPixmap::fromImage(DrawSetup(0));
}

// A page with a turned corner, a red title band and lines of text.
QPixmap DocumentGlyph() {
  QImage image = Canvas();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  QPainterPath page;
  page.moveTo(6.5, 1.5);
  page.lineTo(20.5, 1.5);
  page.lineTo(26.5, 7.5);
  page.lineTo(26.5, 30.5);
  page.lineTo(6.5, 30.5);
  page.closeSubpath();
  painter.setPen(QPen(QColor(96, 96, 96), 1));
  painter.setBrush(Qt::white);
  painter.drawPath(page);

  QPainterPath corner;
  corner.moveTo(20.5, 1.5);
  corner.lineTo(20.5, 7.5);
  corner.lineTo(26.5, 7.5);
  painter.setBrush(QColor(222, 222, 222));
  painter.drawPath(corner);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(196, 32, 32));
  painter.drawRect(QRectF(3, 10, 18, 7));
  painter.setPen(QPen(QColor(150, 150, 150), 1));
  // This draws three text lines, at y 20.5, 23.5 and 26.5.
  for (int y = 20; y <= 27; y += 3) painter.drawLine(QPointF(9.5, y + 0.5), QPointF(23.5, y + 0.5));
  return QPixmap::fromImage(image);
}

}  // namespace quelbar::launcher
