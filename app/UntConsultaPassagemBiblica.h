// The passage query window: text search with a result grid on the first tab,
// book / chapter / verse look-up with the verse in large type on the second.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/BibleReference.h"
#include "app/ColorButton.h"
#include "app/Console.h"
#include "app/DbControls.h"
#include "app/Dialogs.h"

class QTextLine;

namespace vl {

class TFrmConsultaPassagemBiblica : public QDialog {
  Q_OBJECT

 public:
  TFrmConsultaPassagemBiblica();

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  // First tab.
  QWidget* Panel1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;  // "Sair"
  QLabel* Label5;
  TDBGrid* DBGrid1;
  // Under the grid: how many verses are listed, or why none are.
  QLabel* StatusLine;
  // Second tab.
  QWidget* Panel2;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  TDBLookupComboBox* DBLookupComboBox1;
  TDBLookupComboBox* DBLookupComboBox2;
  TDBLookupComboBox* DBLookupComboBox3;
  QPushButton* Button2;  // "Localizar"
  TColorButton* ButtonColor1;
  TColorButton* ButtonColor2;
  QPushButton* Button3;  // "Fonte"
  TDBMemo* DBMemo1;
  TDBMemo* DBMemo2;
  TDBMemo* DBMemo3;
  TFontDialog FD1;
  // The operator console beside the tabs, once console mode has started.
  TConsolePanel* Console = nullptr;

  // Shows the window maximized (frame included) on its screen and returns
  // when it is closed. In console mode the console and its output run
  // meanwhile: the projection is then not modal.
  int ShowModal();
  // Starts the console beside the tabs and the output on the projection screen.
  void StartConsole();
  // The console's next slide: the typed range whole, or the current row's verse.
  void PreviewCurrent();
  // The output takes the look of the verse on the book tab, whose "Cor do
  // texto", "Background" and "Fonte" change both.
  void StyleOutput();

  void Edit1Change();
  void DBGrid1DblClick();
  void DBGrid1DrawColumnCell(QPainter& canvas, const QRect& rect, int row, int dataCol, const TGridColumn& column,
                             QStyle::State state);
  void Button1Click();
  void DBLookupComboBox1Click();
  void DBLookupComboBox2Click();
  void Button2Click();
  void ButtonColor1Click();
  void ButtonColor2Click();
  void Button3Click();

  // Selects a verse on the second tab through the drop-downs and "Localizar".
  void ShowReference(const TBibleReference& ref);
  // Enter in Edit1 projects the first listed verse.
  void Edit1Return();
  // Shows the count of the listed verses, or why a typed reference lists none.
  void UpdateStatusLine();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The cursor goes to the search box whenever its tab is on show.
  void FocusSearch();
  // Opens RudQuery5 on one verse (on none with NULL keys).
  void OpenVerse(const Variant& book, const Variant& chapter, const Variant& verse);
  void BuildTextTab();
  void BuildBookTab();
  // Marks the matches of the typed text in the part of a verse shown in a
  // cell, whose line starts at x = left.
  void HighlightMatches(QPainter& canvas, const QRect& cell, int left, const QTextLine& line, const QString& shown) const;
  // The typed text in search form, when the grid lists a plain text search
  // (no wildcards); empty otherwise.
  std::u32string FHighlight;
  // The status line's text instead of the count: a typed reference names
  // no verse, or is not understood.
  QString FStatusNote;
};

extern TFrmConsultaPassagemBiblica* FrmConsultaPassagemBiblica;

}  // namespace vl
