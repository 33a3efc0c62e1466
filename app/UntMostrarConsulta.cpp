// The passage display window and its handlers.
#include "app/UntMostrarConsulta.h"

#include <QAbstractButton>
#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QScreen>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/Passages.h"
#include "app/Screens.h"
#include "app/SlideView.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"

namespace vl {

TFrmMostrarConsulta* FrmMostrarConsulta = nullptr;

namespace {

constexpr char kCaption[] = "Consulta Bíblica";
constexpr int kDesignWidth = 777;
// Width and height as designed. resize only sets the first size, since ShowModal maximizes the
// window.
constexpr int kDesignHeight = 399;
// The reference bar's fixed height; resizeEvent gives DBMemo1 all the height above it.
constexpr int kPanelHeight = 47;
// The reference line as designed: book, chapter, ":" and verse boxes.
const QRect kBookBox(16, 6, 186, 35);
const QRect kChapterBox(208, 6, 49, 25);
const QRect kColonBox(255, 3, 9, 30);
const QRect kVerseBox(263, 6, 42, 27);
// The book name's left edge while it still fits in front of the designed colon position.
constexpr int kReferenceLeft = 16;
constexpr int kBookGap = 6;       // between the book's box and the chapter's
constexpr int kColonOverlap = 2;  // the chapter's box reaches into the colon's

}  // namespace

// Title, system menu, maximize and close buttons, with no minimize button.
TFrmMostrarConsulta::TFrmMostrarConsulta()
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(DefaultFont());
  resize(kDesignWidth, kDesignHeight);

  // Bound to DataSource1's TEXTO, so the memo follows the current row of whichever query that
  // source shows.
  DBMemo1 = new TDBMemo(&DM->DataSource1, QStringLiteral("TEXTO"), this);
  QFont verse = FontWithCharHeight(DisplayFamily(), kVerseCharHeight);
  verse.setBold(true);
  DBMemo1->setFont(verse);
  DBMemo1->SetTextColor(kVerseColor);
  DBMemo1->setFrameShape(QFrame::NoFrame);
  DBMemo1->setReadOnly(true);
  DBMemo1->SetShrinkToFit(true);
  DBMemo1->SetCenterVertically(true);

  Panel1 = new QWidget(this);
  const QFont reference = [] {
    QFont f = FontWithCellHeight(TahomaFamily(), kReferenceCellHeight);
    return f;
  }();
  // The four reference labels read their text colour from WindowText.
  QPalette red;
  red.setColor(QPalette::WindowText, kReferenceColor);
  DBText1 = new TDBText(&DM->DataSource1, QStringLiteral("LIVRO"), Panel1);
  DBText1->setGeometry(kBookBox);
  DBText1->setAlignment(Qt::AlignRight | Qt::AlignTop);
  DBText2 = new TDBText(&DM->DataSource1, QString::fromUtf8("CAPÍTULO"), Panel1);
  DBText2->setGeometry(kChapterBox);
  DBText2->setAlignment(Qt::AlignRight | Qt::AlignTop);
  Label1 = new TCellLabel(QStringLiteral(":"), Panel1);
  Label1->setGeometry(kColonBox);
  DBText3 = new TDBText(&DM->DataSource1, QString::fromUtf8("VERSÍCULO"), Panel1);
  DBText3->setGeometry(kVerseBox);
  DBText3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  for (QLabel* label : {static_cast<QLabel*>(DBText1), static_cast<QLabel*>(DBText2), Label1,
                        static_cast<QLabel*>(DBText3)}) {
    label->setFont(reference);
    label->setPalette(red);
  }
  ButtonColor1 = new TColorButton(QStringLiteral("Cor do texto  "), Panel1);
  ButtonColor1->setGeometry(393, 6, 97, 35);
  ButtonColor2 = new TColorButton(QStringLiteral("Background    "), Panel1);
  ButtonColor2->setGeometry(496, 6, 97, 35);
  Button3 = new QPushButton(QStringLiteral("Fonte"), Panel1);
  Button3->setGeometry(608, 6, 75, 35);
  // With auto-default off, Enter in the dialog does not press one of these buttons.
  for (QPushButton* b : {static_cast<QPushButton*>(ButtonColor1), static_cast<QPushButton*>(ButtonColor2), Button3})
    b->setAutoDefault(false);
  // Both buttons start with the memo's own colours, so their swatches match what is shown.
  ButtonColor1->SetColor(DBMemo1->TextColor());
  ButtonColor2->SetColor(DBMemo1->BackgroundColor());
  setTabOrder(DBMemo1, ButtonColor1);
  setTabOrder(ButtonColor1, ButtonColor2);
  setTabOrder(ButtonColor2, Button3);

  connect(ButtonColor1, &TColorButton::ColorClick, this, Handler(this, &TFrmMostrarConsulta::ButtonColor1Click));
  connect(ButtonColor2, &TColorButton::ColorClick, this, Handler(this, &TFrmMostrarConsulta::ButtonColor2Click));
  connect(Button3, &QPushButton::clicked, this, Handler(this, &TFrmMostrarConsulta::Button3Click));
  // Any label whose text changes lays the whole line out again, since the three widths depend on
  // each other.
  for (TDBText* label : {DBText1, DBText2, DBText3})
    connect(label, &TDBText::Refreshed, this, &TFrmMostrarConsulta::ArrangeReference);
  // Only the children that exist at this point are filtered. Widgets added later would not get the
  // arrow keys.
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void TFrmMostrarConsulta::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Each resize rebuilds both geometries: the memo fills everything but the bottom kPanelHeight
  // pixels, and the panel takes that strip.
  DBMemo1->setGeometry(0, 0, width(), height() - kPanelHeight);
  Panel1->setGeometry(0, height() - kPanelHeight, width(), kPanelHeight);
}

int TFrmMostrarConsulta::ShowModal() {
  PrepareMaximized(this, ProjectionScreen(FrmConsultaPassagemBiblica));
  const int result = exec();
  // This runs after exec returns, whatever the dialog's result.
  ShowResults();  // the query window's grid lists the results again
  return result;
}

// Returns true only when the key was used, so the filter swallows it.
bool TFrmMostrarConsulta::MoveByKey(int key, bool onButton) {
  switch (key) {
    case Qt::Key_Right:
    case Qt::Key_PageDown: StepResult(1); return true;
    case Qt::Key_Left:
    case Qt::Key_PageUp: StepResult(-1); return true;
    case Qt::Key_Down: StepVerse(1); return true;
    case Qt::Key_Up: StepVerse(-1); return true;
    // Space and Backspace press or leave a focused button alone.
    case Qt::Key_Space: return !onButton && (StepVerse(1), true);
    case Qt::Key_Backspace: return !onButton && (StepVerse(-1), true);
    default: return false;
  }
}

bool TFrmMostrarConsulta::eventFilter(QObject* watched, QEvent* event) {
  // The key event is swallowed only when MoveByKey used it. All other events go on to the normal
  // handling.
  if (event->type() == QEvent::KeyPress &&
      MoveByKey(static_cast<QKeyEvent*>(event)->key(), qobject_cast<QAbstractButton*>(watched) != nullptr))
    return true;
  return QDialog::eventFilter(watched, event);
}

// Example: book 100 px, chapter 20 px puts the colon at max(255, 16+100+6+20−2 = 140) = 255, the
// chapter at 237 and the book at 131. With a 250 px book the colon moves to 290, and the book
// starts at 16.
void TFrmMostrarConsulta::ArrangeReference() {
  // Book and chapter end at the colon, the verse starts after it, each label
  // as wide as its text; the whole line moves right when the book name needs it.
  const QFontMetrics fm(DBText1->font());
  const int book = fm.horizontalAdvance(DBText1->text());
  const int chapter = fm.horizontalAdvance(DBText2->text());
  const int verse = fm.horizontalAdvance(DBText3->text());
  // The colon keeps at least its designed width, even if the glyph is narrower.
  const int colonWidth = std::max(kColonBox.width(), fm.horizontalAdvance(Label1->text()));
  const int colon = std::max(kColonBox.x(), kReferenceLeft + book + kBookGap + chapter - kColonOverlap);
  DBText2->setGeometry(colon + kColonOverlap - chapter, kChapterBox.y(), chapter, kChapterBox.height());
  DBText1->setGeometry(DBText2->x() - kBookGap - book, kBookBox.y(), book, kBookBox.height());
  Label1->setGeometry(colon, kColonBox.y(), colonWidth, kColonBox.height());
  // The verse's box overlaps the colon's by one pixel. It never narrows below the designed width,
  // so short numbers keep the designed box.
  DBText3->setGeometry(colon + colonWidth - 1, kVerseBox.y(), std::max(verse, kVerseBox.width()), kVerseBox.height());
}

void TFrmMostrarConsulta::ButtonColor1Click() { DBMemo1->SetTextColor(ButtonColor1->Color()); }

void TFrmMostrarConsulta::ButtonColor2Click() { DBMemo1->SetBackgroundColor(ButtonColor2->Color()); }

void TFrmMostrarConsulta::Button3Click() {
  // A cancelled dialog changes nothing. Afterwards the text-colour swatch shows the chosen font's
  // colour.
  if (!FD1.Execute(this, DBMemo1->FontChoice())) return;
  DBMemo1->SetFontChoice(FD1.Font);
  ButtonColor1->SetColor(FD1.Font.Color);
}

}  // namespace vl
