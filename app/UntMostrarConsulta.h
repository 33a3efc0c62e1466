// The passage display window: the current search result in very large type
// for projection, with its reference in red below.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "app/ColorButton.h"
#include "app/DbControls.h"
#include "app/Dialogs.h"

namespace vl {

class TFrmMostrarConsulta : public QDialog {
  Q_OBJECT

 public:
  TFrmMostrarConsulta();

  TDBMemo* DBMemo1;
  QWidget* Panel1;
  TDBText* DBText1;  // LIVRO
  TDBText* DBText2;  // CAPÍTULO
  QLabel* Label1;    // ":"
  TDBText* DBText3;  // VERSÍCULO
  TColorButton* ButtonColor1;
  TColorButton* ButtonColor2;
  QPushButton* Button3;  // "Fonte"
  TColorDialog CD1;
  TFontDialog FD1;

  // Shows the window over the available screen area and returns when closed.
  int ShowModal();

  void ButtonColor1Click();
  void ButtonColor2Click();
  void Button3Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Right / PageDown and Left / PageUp move through the search results.
  bool MoveByKey(int key);
};

extern TFrmMostrarConsulta* FrmMostrarConsulta;

}  // namespace vl
