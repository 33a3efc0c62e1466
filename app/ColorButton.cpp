// The colour button control.
#include "app/ColorButton.h"

#include <QPainter>

#include "app/Dialogs.h"

namespace vl {

TColorButton::TColorButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  connect(this, &QPushButton::clicked, this, &TColorButton::PickColor);
}

std::vector<QColor>& TColorButton::SharedCustomColors() {
  static std::vector<QColor> colors;
  return colors;
}

// Example: for a 100×40 button, quarter is 10 and the swatch runs from (81,10) to (94,30). It is
// 14 pixels wide at the right, over the middle half of the height.
QRect TColorButton::SwatchRect(QSize size) {
  const int quarter = size.height() / 4;
  return QRect(QPoint(size.width() - 19, size.height() - 3 * quarter), QPoint(size.width() - 6, size.height() - quarter));
}

void TColorButton::SetColor(const QColor& color) {
  FColor = color;
  update();
}

void TColorButton::PickColor() {
  // The dialog only writes the shared list back when it is confirmed.
  const auto chosen = Dialogs().PickColor(this, FColor, true, SharedCustomColors());
  // Cancelling, or confirming the same colour, changes nothing and emits no ColorClick.
  if (!chosen || *chosen == FColor) return;
  FColor = *chosen;
  update();
  emit ColorClick();
}

void TColorButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  QPainter p(this);
  const QRect r = SwatchRect(size());
  p.fillRect(r, FColor);
  p.setPen(palette().color(QPalette::WindowText));
  // Shrinking by one pixel keeps the 1-pixel outline on the filled area's edge.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace vl
