/*
 * Supplies the picture shown at startup: the skin's cover image when it exists and loads,
 * otherwise a 480 x 270 card drawn in code with a blue gradient, a film strip with a play mark and
 * the program's name.
 */
#include "app/StartupPicture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include "appcore/GlobalObject.h"

namespace tovi {

QPixmap StartupPicture() {
  const QString skin = QString::fromStdString(DataDir() + "/skin/mp4videocover.jpg");
  // A missing or unreadable skin file is not an error: the drawn card takes its place.
  if (QFileInfo::exists(skin)) {
    QPixmap picture(skin);
    if (!picture.isNull()) return picture;
  }
  // Drawn at the screen's own density: a scaled desktop gets sharp text, not a blown-up
  // picture.
  const qreal density = qApp ? qApp->devicePixelRatio() : 1.0;
  // For example, a density of 2.0 gives a 960 x 540 pixel map; because the ratio is set on it, all
  // the drawing below still uses the 480 x 270 coordinates.
  QPixmap picture(QSize(480, 270) * density);
  picture.setDevicePixelRatio(density);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 480, 270);
  ground.setColorAt(0, QColor(24, 60, 110));
  ground.setColorAt(1, QColor(90, 150, 210));
  p.fillRect(QRect(0, 0, 480, 270), ground);
  // A film strip with a play mark.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawRoundedRect(QRectF(40, 60, 400, 110), 12, 12);
  p.setBrush(QColor(255, 255, 255, 200));
  // Sprocket holes at x = 52, 80, ... 416, which makes 14 per row, along the strip's top and
  // bottom edges.
  for (int x = 52; x < 430; x += 28) {
    p.drawRect(QRectF(x, 66, 14, 10));
    p.drawRect(QRectF(x, 154, 14, 10));
  }
  const QPointF play[] = {{220, 90}, {220, 140}, {262, 115}};
  p.drawPolygon(play, 3);
  QFont font = p.font();
  font.setPixelSize(30);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 185, 480, 40), Qt::AlignCenter, "Tovi Video Converter");
  font.setPixelSize(14);
  font.setBold(false);
  p.setFont(font);
  p.drawText(QRect(0, 225, 480, 24), Qt::AlignCenter, "video and audio for players, phones and consoles");
  return picture;
}

} // namespace tovi
