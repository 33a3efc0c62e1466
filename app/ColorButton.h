// A push button with a swatch of its own colour that picks a new colour with
// its own expanded colour dialog before its click event runs.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QRect>
#include <vector>

namespace vl {

// Invariant: Color() is the colour the swatch shows; it changes only when a
// dialog confirms a different colour, and then ColorClick follows.
class TColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TColorButton(const QString& caption, QWidget* parent = nullptr);

  QColor Color() const { return FColor; }
  // Sets the colour from the program: the swatch changes, no click event.
  void SetColor(const QColor& color);
  // The swatch rectangle for a button of `size` (inclusive corners as drawn).
  static QRect SwatchRect(QSize size);
  // The custom-colour list every colour button shares for the process's life.
  static std::vector<QColor>& SharedCustomColors();

 signals:
  // A new colour was confirmed: the window's click handler.
  void ColorClick();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PickColor();
  QColor FColor = Qt::black;
};

}  // namespace vl
