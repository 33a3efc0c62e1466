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
  TFontDialog FD1;

  // Shows the window maximized (frame included) on the projection screen:
  // another screen than the query window's when there is one. Returns when
  // it is closed.
  int ShowModal();

  void ButtonColor1Click();
  void ButtonColor2Click();
  void Button3Click();
  // Lays the reference line out around the colon so that every label fits its text.
  void ArrangeReference();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Right / PageDown and Left / PageUp move through the search results;
  // Down / Space and Up / Backspace show the next and previous verse of the
  // Bible. Space and Backspace are left to a focused button.
  bool MoveByKey(int key, bool onButton);
};

extern TFrmMostrarConsulta* FrmMostrarConsulta;

}  // namespace vl
