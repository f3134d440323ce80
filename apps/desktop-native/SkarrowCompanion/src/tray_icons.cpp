/*
 * Paints the two tray icons in code on a transparent 64-pixel square. Both share the folder
 * outline; questionFolder then adds a bold "?" and gearFolder a filled gear in the free
 * lower-right corner. finish turns each pixmap into a mask icon.
 */
#include "apps/desktop-native/SkarrowCompanion/src/tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace skw::companion {

namespace {

constexpr int kSize = 64;

/// A folder outline with its tab, leaving the lower right corner free for the badge.
void drawFolder(QPainter& painter) {
  QPainterPath folder;
  folder.moveTo(4, 14);
  folder.lineTo(4, 50);
  folder.quadTo(4, 54, 8, 54);
  folder.lineTo(34, 54);
  // The path breaks here: the bottom edge stops at x 34 and the right edge starts at y 30, which
  // leaves the corner open for the badge.
  folder.moveTo(56, 30);
  folder.lineTo(56, 22);
  folder.quadTo(56, 18, 52, 18);
  folder.lineTo(28, 18);
  folder.lineTo(22, 10);
  folder.lineTo(8, 10);
  folder.quadTo(4, 10, 4, 14);
  painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(folder);
}

QPixmap canvas() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QIcon finish(const QPixmap& pixmap) {
  QIcon icon(pixmap);
  // A mask icon takes the menu bar's colour on macOS.
  icon.setIsMask(true);
  return icon;
}

}  // namespace

QIcon TrayIcons::questionFolder() {
  QPixmap pixmap = canvas();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawFolder(painter);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(30);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(34, 30, 28, 34), Qt::AlignCenter, QStringLiteral("?"));
  painter.end();
  return finish(pixmap);
}

QIcon TrayIcons::gearFolder() {
  QPixmap pixmap = canvas();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawFolder(painter);
  const QPointF centre(48, 46);
  constexpr int kTeeth = 8;
  QPainterPath gear;
  // Sixteen points alternate between radius 15 and radius 11, each pi/8 radians apart, so the even
  // points form eight tooth tips around the centre (48, 46).
  for (int i = 0; i < kTeeth * 2; ++i) {
    const double angle = i * std::numbers::pi / kTeeth;
    const double radius = i % 2 == 0 ? 15.0 : 11.0;
    const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    if (i == 0) {
      gear.moveTo(point);
    } else {
      gear.lineTo(point);
    }
  }
  gear.closeSubpath();
  gear.addEllipse(centre, 4.5, 4.5);
  // Odd-even fill leaves the inner circle of radius 4.5 as a hole in the gear.
  gear.setFillRule(Qt::OddEvenFill);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPath(gear);
  painter.end();
  return finish(pixmap);
}

}  // namespace skw::companion
