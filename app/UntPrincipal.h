// The main window: header, the three-button bar and the picture; it covers
// the screen without a border.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QFrame>
#include <QWidget>

namespace vl {

// The window's picture, stretched over the whole control.
class TImage : public QWidget {
 public:
  explicit TImage(QWidget* parent = nullptr);
  const QPixmap& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap FPicture;
};

class TFrmPrincipal : public QWidget {
  Q_OBJECT

 public:
  TFrmPrincipal();

  QLabel* FlowPanel1;
  QFrame* Panel1;
  QPushButton* Button2;  // "Consulta bíblica"
  QPushButton* Button3;  // "Créditos"
  QPushButton* Button1;  // "Sair"
  TImage* Image1;

  void Button2Click();
  void Button3Click();
  void Button1Click();

  // Shows the window over the screen's whole available area.
  void ShowCoveringScreen();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The credits text: ten lines joined by a lone carriage return.
QString CreditsText();
// The credit line the Bible text's licence asks for.
QString BibleTextCredit();

extern TFrmPrincipal* FrmPrincipal;

}  // namespace vl
