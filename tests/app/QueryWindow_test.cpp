// The passage query window and the passage display window, driven the way a
// user drives them: keys, clicks, and dialogs answered by a script.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTextFrame>
#include <cmath>
#include <tuple>

#include "app/Application.h"
#include "app/BibleReference.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/Passages.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// Shorthands for the global forms. They are valid only between StartUp in initTestCase and
// ShutDown in cleanupTestCase.
TFrmConsultaPassagemBiblica& Q() { return *FrmConsultaPassagemBiblica; }
TFrmMostrarConsulta& M() { return *FrmMostrarConsulta; }

// Switches to the text tab and empties the box with select-all and Delete, then types one key at a
// time. Each keystroke fires its own search, as a user's would, so the grid ends on the results
// for the last character.
void TypeSearch(const QString& text) {
  Q().PageControl1->setCurrentIndex(0);
  Q().Edit1->selectAll();
  QTest::keyClick(Q().Edit1, Qt::Key_Delete);
  QTest::keyClicks(Q().Edit1, text);
}

// Chooses an entry of a drop-down with the arrow keys, as a user would.
void ChooseWithKeys(TDBLookupComboBox* combo, const QString& entry) {
  // Steps with Down or Up from the current entry toward the target, which makes the combo's own
  // key handling, and its side effects on the other lists, run. The guard of 200 steps ends a
  // combo that ignores keys, and the comparison then fails.
  const int target = combo->findText(entry);
  QVERIFY2(target >= 0, qPrintable(entry));
  combo->setFocus();
  for (int guard = 0; combo->currentIndex() != target && guard < 200; ++guard)
    QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
  QCOMPARE(combo->currentIndex(), target);
}

// A cleared key reads as -1, so "no key" never equals a real book, chapter or verse code.
std::int64_t Key(const TDBLookupComboBox* combo) {
  return combo->KeyValue().IsClear() ? -1 : combo->KeyValue().AsInt64();
}

// Scans the rows RudQuery1 holds, matching the book name in column 0 and chapter and verse in
// columns 1 and 2. It returns -1 when the verse is not in the current results.
int RowOf(const char* book, int chapter, int verse) {
  const TRudQuery& q = DM->RudQuery1;
  for (int r = 0; r < q.RecordCount(); ++r)
    if (q.Text(r, 0) == QString::fromUtf8(book) && q.Value(r, 1).AsInt64() == chapter && q.Value(r, 2).AsInt64() == verse)
      return r;
  return -1;
}

// Loose thresholds, so antialiased pixels of blue text still count.
bool IsBlue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90; }

}  // namespace

class QueryWindowTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;

 private slots:
  // One 1200×700 window is shown and exposed for the whole class. The slots run in declaration
  // order and share it, so the tab, search text and colours one slot leaves behind are what the
  // next one starts from.
  void initTestCase() {
    LoadProgramFonts();
    FRoot.UseBible();
    StartUp();
    Q().resize(1200, 700);
    Q().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Q()));
  }
  void cleanupTestCase() { ShutDown(); }

  // With no book chosen, "Localizar" still opens RudQuery5, but it finds no row and the memo stays
  // blank.
  void localizarWithNothingChosenShowsNothing() {
    Q().PageControl1->setCurrentIndex(1);
    QTest::mouseClick(Q().Button2, Qt::LeftButton);
    QVERIFY(DM->RudQuery5.Active());
    QCOMPARE(DM->RudQuery5.RecordCount(), 0);
    QVERIFY(Q().DBMemo3->toPlainText().isEmpty());
  }

  void layoutAsDesigned() {
    QCOMPARE(Q().PageControl1->tabText(0), QString::fromUtf8("Consulta por texto bíblico"));
    QCOMPARE(Q().PageControl1->tabText(1), QStringLiteral("Consulta por livro"));
    QCOMPARE(Q().Edit1->geometry(), QRect(128, 14, 249, 21));
    QCOMPARE(Q().Button1->geometry(), QRect(408, 0, 75, 33));
    QCOMPARE(Q().ButtonColor1->text(), QStringLiteral("Cor do texto  "));
    QCOMPARE(Q().ButtonColor2->text(), QStringLiteral("Background    "));
    QCOMPARE(Q().ButtonColor1->geometry(), QRect(384, 8, 97, 35));
    QCOMPARE(Q().DBGrid1->horizontalHeader()->sectionSize(0), 90);
    QCOMPARE(Q().DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("CAPÍTULO"));
    // DBMemo3 lies on top of the other two.
    const QWidget* top = Q().DBMemo3->parentWidget()->childAt(Q().DBMemo3->geometry().center());
    // childAt can return a child of the memo, such as its viewport, so that case counts as the
    // memo being on top.
    QVERIFY(top == Q().DBMemo3 || Q().DBMemo3->isAncestorOf(top));
    QVERIFY(QFontInfo(Q().DBMemo3->font()).family().startsWith(DisplayFamily()));
    QCOMPARE(Q().DBMemo3->font().pixelSize(), 71);
    QCOMPARE(Q().DBMemo3->TextColor(), QColor(0, 0, 255));
  }

  void typingSearchesAndTheFirstRowIsCurrent() {
    TypeSearch(QStringLiteral("amor"));
    // "amor" lists 358 verses with row 0 current. Two Down keys make RecNo 2, counted from zero.
    // Typing a space searches again, puts row 0 back as current and lists fewer rows, since "amor
    // " is narrower.
    QCOMPARE(Q().DBGrid1->model()->rowCount(), 358);
    QCOMPARE(Q().DBGrid1->currentIndex().row(), 0);
    Q().DBGrid1->setFocus();
    QTest::keyClick(Q().DBGrid1, Qt::Key_Down);
    QTest::keyClick(Q().DBGrid1, Qt::Key_Down);
    QCOMPARE(DM->RudQuery1.RecNo(), 2);
    QTest::keyClicks(Q().Edit1, QStringLiteral(" "));
    QCOMPARE(DM->RudQuery1.RecNo(), 0);
    QCOMPARE(Q().DBGrid1->currentIndex().row(), 0);
    QVERIFY(Q().DBGrid1->model()->rowCount() < 358);
  }

  void the51stCharacterIsRefused() {
    TypeSearch(QString(51, QLatin1Char('a')));
    // Fifty-one keystrokes leave fifty characters: the box refuses the rest.
    QCOMPARE(Q().Edit1->text().size(), 50);
  }

  void deletingAllTextListsEveryVerse() {
    TypeSearch(QStringLiteral("x"));
    QTest::keyClick(Q().Edit1, Qt::Key_Backspace);
    // "x" and then Backspace leave the box empty, and the empty search lists every verse, 31102
    // rows.
    QCOMPARE(Q().DBGrid1->model()->rowCount(), 31102);
  }

  void textCellIsYellowAndBlueAlsoOnTheSelectedRow() {
    TypeSearch(QStringLiteral("amor"));
    Q().DBGrid1->horizontalScrollBar()->setValue(0);
    QApplication::processEvents();
    // The viewport grab holds the pixels as painted, selection colours included.
    const QImage shot = Q().DBGrid1->viewport()->grab().toImage();
    const QModelIndex row0text = Q().DBGrid1->model()->index(0, 3);
    QVERIFY(Q().DBGrid1->selectionModel()->isRowSelected(0, {}));
    const QRect cell = Q().DBGrid1->visualRect(row0text).intersected(Q().DBGrid1->viewport()->rect());
    // A pixel near the text cell's bottom-left corner, clear of the glyphs, must be pure yellow,
    // although row 0 is the selected row.
    QCOMPARE(QColor(shot.pixel(cell.left() + 1, cell.bottom() - 1)), QColor(255, 255, 0));
    bool blue = false;
    // Scans the first 200 px of the cell for any blue text pixel. The loops stop at the first one
    // found.
    for (int x = cell.left(); x < cell.left() + 200 && !blue; ++x)
      for (int y = cell.top(); y <= cell.bottom() && !blue; ++y) blue = IsBlue(shot.pixel(x, y));
    QVERIFY(blue);
    // The other cells of the selected row show the selection colour, not yellow.
    const QRect book = Q().DBGrid1->visualRect(Q().DBGrid1->model()->index(0, 0));
    // On the selected row, the book cell shows the selection colour, while row 1's text cell is
    // yellow.
    QVERIFY(QColor(shot.pixel(book.right() - 2, book.bottom() - 1)) != QColor(255, 255, 0));
    const QRect other = Q().DBGrid1->visualRect(Q().DBGrid1->model()->index(1, 3));
    QCOMPARE(QColor(shot.pixel(other.left() + 1, other.bottom() - 1)), QColor(255, 255, 0));
  }

  void bookChapterVerseAndLocalizar() {
    Q().PageControl1->setCurrentIndex(1);
    ChooseWithKeys(Q().DBLookupComboBox1, QString::fromUtf8("João"));
    // 43 is the book code for João, as referenceParsing also expects. Choosing the book refills
    // the chapter list with 21 entries, and choosing chapter 3 refills the verse list with 36.
    QCOMPARE(Key(Q().DBLookupComboBox1), 43);
    QCOMPARE(Q().DBLookupComboBox2->count(), 21);
    ChooseWithKeys(Q().DBLookupComboBox2, QStringLiteral("3"));
    QCOMPARE(Q().DBLookupComboBox3->count(), 36);
    ChooseWithKeys(Q().DBLookupComboBox3, QStringLiteral("16"));
    QTest::mouseClick(Q().Button2, Qt::LeftButton);
    QVERIFY(Q().DBMemo3->toPlainText().contains(QStringLiteral("amou o mundo")));
  }

  // Relies on the previous slot having shown João 3:16, so the chapter and verse keys below are 3
  // and 16.
  void aChangedBookKeepsChapterAndVerseKeys() {
    QVERIFY(!Q().DBMemo3->toPlainText().isEmpty());
    ChooseWithKeys(Q().DBLookupComboBox1, QString::fromUtf8("Gênesis"));
    // The verse of the book before is gone until "Localizar".
    QCOMPARE(DM->RudQuery5.RecordCount(), 0);
    QVERIFY(Q().DBMemo3->toPlainText().isEmpty());
    QCOMPARE(Key(Q().DBLookupComboBox2), 3);
    QCOMPARE(Key(Q().DBLookupComboBox3), 16);
    QCOMPARE(Q().DBLookupComboBox2->currentText(), QStringLiteral("3"));  // Gênesis has a chapter 3
    QCOMPARE(Q().DBLookupComboBox3->count(), 36);                         // the verse list was not re-run
    QTest::mouseClick(Q().Button2, Qt::LeftButton);
    QCOMPARE(DM->RudQuery5.RecordCount(), 1);
    QCOMPARE(DM->RudQuery5.Text(0, 0), QString::fromUtf8("Gênesis"));
    QCOMPARE(DM->RudQuery5.Value(0, 1).AsInt64(), 3);
    QCOMPARE(DM->RudQuery5.Value(0, 2).AsInt64(), 16);
    // A book without that chapter shows no entry but keeps the key.
    ChooseWithKeys(Q().DBLookupComboBox1, QStringLiteral("Obadias"));
    // Index -1 shows that no entry is shown, while the key still reads 3. "Localizar" then finds
    // nothing, and the memo is blank.
    QCOMPARE(Q().DBLookupComboBox2->currentIndex(), -1);
    QCOMPARE(Key(Q().DBLookupComboBox2), 3);
    QTest::mouseClick(Q().Button2, Qt::LeftButton);
    QVERIFY(Q().DBMemo3->toPlainText().isEmpty());
  }

  // One dialog per click, preset to the colour on screen; what is chosen is
  // what the verse shows, and each swatch shows the verse's colour.
  void colourButtonsApplyTheChosenColourOnce() {
    // The loop runs the same script first against the query window's memo and buttons, then
    // against the display window's. Each dialog takes its answer from the front of ColorAnswers.
    TDialogScript dialogs;
    for (auto [memo, text, background] : {std::tuple{Q().DBMemo3, Q().ButtonColor1, Q().ButtonColor2},
                                          std::tuple{M().DBMemo1, M().ButtonColor1, M().ButtonColor2}}) {
      // A 97×35 button, ButtonColor1's size in the layout, puts its swatch at (78,11)-(91,27).
      QCOMPARE(TColorButton::SwatchRect(QSize(97, 35)), QRect(QPoint(78, 11), QPoint(91, 27)));
      QCOMPARE(text->Color(), memo->TextColor());
      QCOMPARE(background->Color(), memo->BackgroundColor());
      const QColor onScreen = memo->TextColor();

      dialogs->ColorDialogs = 0;
      // nullopt stands for Cancel: one dialog opens, expanded and preset to the colour on screen,
      // and the colour stays as it was.
      dialogs->ColorAnswers = {std::nullopt};  // cancelled
      QTest::mouseClick(text, Qt::LeftButton);
      QCOMPARE(dialogs->ColorDialogs, 1);
      QVERIFY(dialogs->LastColorExpanded);
      QCOMPARE(dialogs->LastColorPreset, onScreen);
      QCOMPARE(memo->TextColor(), onScreen);

      dialogs->ConfirmedCustomColors = {QColor(Qt::cyan)};
      dialogs->ColorAnswers = {QColor(Qt::yellow), QColor(Qt::black)};  // a second dialog would say black
      // The count reaching 2 shows that one click opened one dialog. The unused black answer is
      // dropped when ColorAnswers is assigned again below.
      QTest::mouseClick(text, Qt::LeftButton);
      QCOMPARE(dialogs->ColorDialogs, 2);
      QCOMPARE(memo->TextColor(), QColor(Qt::yellow));
      QCOMPARE(text->Color(), QColor(Qt::yellow));
      // Custom colours confirmed in a dialog become the shared list every colour button offers.
      QCOMPARE(TColorButton::SharedCustomColors(), std::vector<QColor>{QColor(Qt::cyan)});
      const QImage face = text->grab().toImage();
      // The swatch's centre pixel shows the new colour, so the button repaints after a choice.
      QCOMPARE(QColor(face.pixel(TColorButton::SwatchRect(text->size()).center())), QColor(Qt::yellow));

      dialogs->ColorAnswers = {QColor(Qt::darkBlue)};
      QTest::mouseClick(background, Qt::LeftButton);
      // The background dialog is preset to white, the memo's background until now. Changing it
      // leaves the text colour as chosen.
      QCOMPARE(dialogs->LastColorPreset, QColor(Qt::white));
      QCOMPARE(memo->BackgroundColor(), QColor(Qt::darkBlue));
      QCOMPARE(memo->TextColor(), QColor(Qt::yellow));

      // Back as it was, for the tests after this one.
      dialogs->ColorAnswers = {onScreen, QColor(Qt::white)};
      QTest::mouseClick(text, Qt::LeftButton);
      QTest::mouseClick(background, Qt::LeftButton);
      QCOMPARE(memo->TextColor(), onScreen);
    }
  }

  // "Fonte" opens on the font on screen; Cancel changes nothing; a choice
  // applies font and colour, and the text colour's swatch follows.
  void fontButtonOpensOnTheFontOnScreenAndCancelChangesNothing() {
    // With no font answer queued, the first click is cancelled. The preset must equal the memo's
    // font and colour, and nothing changes.
    TDialogScript dialogs;
    for (auto [memo, button, swatch] : {std::tuple{Q().DBMemo3, Q().Button3, Q().ButtonColor1},
                                        std::tuple{M().DBMemo1, M().Button3, M().ButtonColor1}}) {
      const TFontChoice before = memo->FontChoice();
      QTest::mouseClick(button, Qt::LeftButton);  // cancelled
      QCOMPARE(dialogs->LastFontPreset, before);
      QCOMPARE(memo->FontChoice(), before);
      QCOMPARE(memo->font().pixelSize(), 71);
      // An italic font of a 40 px character height differs from the 71 px start in more than size.
      // After the check, the last click puts the original choice back for later slots.
      QFont chosen = FontWithCharHeight(DisplayFamily(), 40);
      chosen.setItalic(true);
      dialogs->FontAnswers = {TFontChoice{chosen, QColor(Qt::darkGreen)}};
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(memo->font(), chosen);
      QCOMPARE(memo->TextColor(), QColor(Qt::darkGreen));
      QCOMPARE(swatch->Color(), QColor(Qt::darkGreen));
      dialogs->FontAnswers = {before};
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(memo->FontChoice(), before);
    }
  }

  // The long verse fits the book tab whole, with no scroll bar over it.
  void theBookTabsVerseFits() {
    Q().PageControl1->setCurrentIndex(1);
    // Book 23, chapter 53, verses 5 to 5. The memo lowers its drawn size below 71 until the
    // document's height fits the viewport, so no scroll bar is needed.
    Q().ShowReference(TBibleReference{23, 53, 5, 5});
    QApplication::processEvents();
    TDBMemo* memo = Q().DBMemo3;
    QVERIFY(memo->toPlainText().startsWith(DM->RudQuery5.Text(0, 3).left(20)));
    QVERIFY(!memo->verticalScrollBar()->isVisible());
    QVERIFY(memo->document()->size().height() <= memo->viewport()->height());
    QVERIFY(memo->DrawnPixelSize() < 71);
    Q().PageControl1->setCurrentIndex(0);
  }

  // The cursor starts in the search box; Tab goes on to the grid, not "Sair".
  void focusStartsInTheSearchBox() {
    // Hiding and showing again runs the window's show handling once more. Waiting until the window
    // is active makes focusWidget() reliable.
    auto showAgain = [] {
      Q().hide();
      Q().show();
      Q().activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Q()));
    };
    Q().PageControl1->setCurrentIndex(1);
    showAgain();
    QVERIFY(Q().focusWidget() != Q().Edit1);  // the search box is not on show
    Q().PageControl1->setCurrentIndex(0);
    showAgain();
    QCOMPARE(Q().focusWidget(), static_cast<QWidget*>(Q().Edit1));
    Q().Edit1->clear();
    QTest::keyClicks(Q().focusWidget(), QStringLiteral("luz"));
    QCOMPARE(Q().Edit1->text(), QStringLiteral("luz"));
    QTest::keyClick(Q().focusWidget(), Qt::Key_Tab);
    QCOMPARE(Q().focusWidget(), static_cast<QWidget*>(Q().DBGrid1));
    // Leaving the text tab and coming back returns the cursor to the search box.
    Q().PageControl1->setCurrentIndex(1);
    Q().PageControl1->setCurrentIndex(0);
    QCOMPARE(Q().focusWidget(), static_cast<QWidget*>(Q().Edit1));
  }

  // Enter in the search box projects the first listed verse, for a
  // reference and for words; with nothing listed it does nothing.
  void enterInTheSearchBoxProjectsTheFirstVerse_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("projected");  // book, chapter and verse; empty: nothing
    // The expected value joins the three reference labels with no separators, e.g. "1 Coríntios" +
    // "13" + "4".
    QTest::newRow("reference") << "1 Co 13:4-7" << QString::fromUtf8("1 Coríntios134");
    QTest::newRow("words") << "amou o mundo" << QString::fromUtf8("João316");
    QTest::newRow("nothing found") << "zzz" << QString();
    QTest::newRow("not understood") << "Jo 3:20-16" << QString();
  }
  void enterInTheSearchBoxProjectsTheFirstVerse() {
    QFETCH(QString, typed);
    QFETCH(QString, projected);
    TypeSearch(typed);
    Q().DBGrid1->setFocus();
    // Down makes row 1 current before Return goes to the search box. A projected first row shows
    // that Enter there ignores the grid's current row.
    QTest::keyClick(Q().DBGrid1, Qt::Key_Down);
    QString shown;
    bool opened = false;
    // Runs inside the modal loop when the display window opens; close() ends that loop so keyClick
    // returns.
    QTimer::singleShot(0, [&] {
      opened = QApplication::activeModalWidget() == &M();
      if (opened) shown = M().DBText1->text() + M().DBText2->text() + M().DBText3->text();
      M().close();
    });
    QTest::keyClick(Q().Edit1, Qt::Key_Return);
    if (!opened) QApplication::processEvents();  // the timer's turn when nothing opened
    QCOMPARE(opened, !projected.isEmpty());
    QCOMPARE(shown, projected);
    // Projecting from the search box leaves the text tab showing.
    QCOMPARE(Q().PageControl1->currentIndex(), 0);
  }

  void typedReferenceSelectsTheVerse() {
    TypeSearch(QStringLiteral("1 Co 13:4"));
    // The typed reference sets book 46, chapter 13 and verse 4 in the book tab's lists, and
    // RudQuery5 holds that one verse.
    QCOMPARE(Key(Q().DBLookupComboBox1), 46);
    QCOMPARE(Key(Q().DBLookupComboBox2), 13);
    QCOMPARE(Key(Q().DBLookupComboBox3), 4);
    QCOMPARE(DM->RudQuery5.RecordCount(), 1);
    // From "1 Co 1" on, the text was a reference and no longer searched.
    QCOMPARE(DM->RudQuery1.ParamByName(u"plocalizar").Value.AsString(), String(u"%1 Co %"));
    QCOMPARE(Q().PageControl1->currentIndex(), 0);
    Q().PageControl1->setCurrentIndex(1);
    QCOMPARE(Q().DBMemo3->toPlainText(), DM->RudQuery5.Text(0, 3));
    Q().PageControl1->setCurrentIndex(0);
  }

  void referenceParsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("book");
    QTest::addColumn<int>("chapter");
    QTest::addColumn<int>("verse");
    QTest::addColumn<int>("last");
    // Columns: book code, chapter, first verse, last verse. A book of 0 means no reference may be
    // found, and kChapterEnd as the last verse means the whole chapter from verse 1.
    QTest::newRow("Jo is João") << "Jo 3:16" << 43 << 3 << 16 << 16;
    QTest::newRow("Jó with its accent") << QString::fromUtf8("Jó 1:1") << 18 << 1 << 1 << 1;
    QTest::newRow("Job") << "job 2" << 18 << 2 << 1 << kChapterEnd;
    QTest::newRow("chapter only") << "Gn 1" << 1 << 1 << 1 << kChapterEnd;
    QTest::newRow("numbered book with space") << "1 Co 13:4" << 46 << 13 << 4 << 4;
    QTest::newRow("numbered book without space") << "2tm 3.16" << 55 << 3 << 16 << 16;
    QTest::newRow("full name without accents") << "Exodo 20:3" << 2 << 20 << 3 << 3;
    QTest::newRow("full name in capitals") << QString::fromUtf8("APOCALIPSE 22,21") << 66 << 22 << 21 << 21;
    QTest::newRow("abbreviation with dot") << "Sl. 23" << 19 << 23 << 1 << kChapterEnd;
    QTest::newRow("blank before the verse") << QString::fromUtf8("João 3 16") << 43 << 3 << 16 << 16;
    QTest::newRow("dot before the verse") << "Jo 3.16" << 43 << 3 << 16 << 16;
    QTest::newRow("range") << "Is 53:5-6" << 23 << 53 << 5 << 6;
    // A trailing dash while typing takes the last verse equal to the first.
    QTest::newRow("range being typed") << "Is 53:5-" << 23 << 53 << 5 << 5;
    QTest::newRow("range backwards") << "Is 53:6-5" << 0 << 0 << 0 << 0;
    QTest::newRow("plain word") << "amor" << 0 << 0 << 0 << 0;
    QTest::newRow("word and number") << "amor 3" << 0 << 0 << 0 << 0;
    QTest::newRow("book alone") << "Jo" << 0 << 0 << 0 << 0;
    // A colon with no verse yet reads as the whole chapter.
    QTest::newRow("verse still being typed") << "Mt 5:" << 40 << 5 << 1 << kChapterEnd;
    QTest::newRow("chapter zero") << "Gn 0" << 0 << 0 << 0 << 0;
    QTest::newRow("spoken singular") << "Salmo 23" << 19 << 23 << 1 << kChapterEnd;
    QTest::newRow("spoken ordinal") << QString::fromUtf8("Primeira Coríntios 13:4") << 46 << 13 << 4 << 4;
    QTest::newRow("ordinal sign") << QString::fromUtf8("2ª Timóteo 3:16") << 55 << 3 << 16 << 16;
    QTest::newRow("roman numeral") << "II Reis 2:11" << 12 << 2 << 11 << 11;
    QTest::newRow("third in roman") << QString::fromUtf8("III João 1") << 64 << 1 << 1 << kChapterEnd;
    // Lower-case "is" still resolves to Isaías, book 23.
    QTest::newRow("is stays Isaías") << "is 9:6" << 23 << 9 << 6 << 6;
    QTest::newRow("other spoken name") << "Cantares 2:1" << 22 << 2 << 1 << 1;
    QTest::newRow("long spoken name") << QString::fromUtf8("Atos dos Apóstolos 2:1") << 44 << 2 << 1 << 1;
  }
  void referenceParsing() {
    QFETCH(QString, text);
    QFETCH(int, book);
    QFETCH(int, chapter);
    QFETCH(int, verse);
    QFETCH(int, last);
    const auto ref = ParseReference(text, BookList());
    // Every expected failure must be an empty optional, not a reference with zeros.
    if (book == 0) {
      QVERIFY(!ref.has_value());
    } else {
      QVERIFY(ref.has_value());
      QCOMPARE(*ref, (TBibleReference{book, chapter, verse, last}));
    }
  }

  // Every book is known by its full name without the database's list, and
  // by its spoken forms.
  void everyBookHasItsNamesAndSpokenForms() {
    const TBookList books = BookList();
    QCOMPARE(books.size(), std::size_t{66});
    // FindBook with an empty list still resolves each full name from BookList back to its own
    // code.
    for (const auto& [code, name] : books) QVERIFY2(FindBook(name, {}) == code, qPrintable(name));
    // Singular, ordinal-word, ordinal-sign and roman-numeral forms, resolved with the database's
    // list.
    const std::vector<std::pair<const char*, int>> spoken = {
        {"Salmo", 19},     {"Provérbio", 20}, {"Juiz", 7},        {"Número", 4},       {"1 Rei", 11},
        {"2 Crônica", 14}, {"Cântico", 22},   {"Lamentação", 25}, {"Ato", 44},         {"Segundo Samuel", 10},
        {"Oseias", 28},    {"Filêmon", 57},   {"1º Pedro", 60},   {"Primeiro João", 62}, {"I Tessalonicenses", 52}};
    for (const auto& [name, code] : spoken) QVERIFY2(FindBook(QString::fromUtf8(name), books) == code, name);
  }

  // What is meant as a reference but not understood says so; words and
  // numbers that are no reference are searched for.
  void aReferenceNotUnderstoodSaysSo_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("unknown book") << "Xy 99:99" << true;
    QTest::newRow("reversed range") << "Jo 3:20-16" << true;
    QTest::newRow("chapter zero") << "Gn 0" << true;
    QTest::newRow("words and a number") << "amor 3" << false;
    QTest::newRow("a reference") << "Jo 3:16" << false;
  }
  void aReferenceNotUnderstoodSaysSo() {
    QFETCH(QString, typed);
    QFETCH(bool, invalid);
    // The pure check must agree with what the window does when the same text is typed.
    QCOMPARE(IsInvalidReference(typed, BookList()), invalid);
    TypeSearch(typed);
    // The status line names an invalid reference, and the grid then lists no rows.
    QCOMPARE(Q().StatusLine->text() == QString::fromUtf8("Referência inválida"), invalid);
    if (invalid) QCOMPARE(Q().DBGrid1->model()->rowCount(), 0);
  }

  // What a double click or Enter projects is what was typed: the list holds
  // exactly the referenced verses, never the previous keystroke's results.
  void aTypedReferenceListsExactlyItsVerses_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");  // "book chapter:verse"
    QTest::addColumn<QString>("status");
    QTest::newRow("verse") << "Jo 3:16" << QStringList{QString::fromUtf8("João 3:16")} << QString::fromUtf8("1 versículo");
    QTest::newRow("range") << "Is 53:5-6" << QStringList{QString::fromUtf8("Isaías 53:5"), QString::fromUtf8("Isaías 53:6")}
                           << QString::fromUtf8("2 versículos");
    QTest::newRow("chapter") << "Sl 23" << QStringList{"Salmos 23:1", "Salmos 23:2", "Salmos 23:3", "Salmos 23:4", "Salmos 23:5", "Salmos 23:6"}
                             << QString::fromUtf8("6 versículos");
    // A reference past the end of a book lists nothing, and the status line says that verse does
    // not exist.
    QTest::newRow("no such verse") << "Sl 151:1" << QStringList{} << QString::fromUtf8("Salmos 151:1 não existe.");
  }
  void aTypedReferenceListsExactlyItsVerses() {
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    TypeSearch(typed);
    QStringList listed;
    for (int r = 0; r < Q().DBGrid1->model()->rowCount(); ++r)
      listed << Q().DBGrid1->FieldText(r, 0) + QLatin1Char(' ') + Q().DBGrid1->FieldText(r, 1) + QLatin1Char(':') +
                    Q().DBGrid1->FieldText(r, 2);
    QCOMPARE(listed, rows);
    QCOMPARE(Q().StatusLine->text(), status);
    // Back to words: the text search lists again, with its count.
    TypeSearch(QStringLiteral("amor"));
    QCOMPARE(Q().DBGrid1->model()->rowCount(), 358);
    QCOMPARE(Q().StatusLine->text(), QString::fromUtf8("358 versículos"));
  }

  void enterOnARowProjectsIt() {
    // The range lists two rows, and Down makes row 1, verse 6, current. Enter in the grid projects
    // that current row, so the expected value is "Isaías536".
    TypeSearch(QStringLiteral("Is 53:5-6"));
    Q().DBGrid1->setFocus();
    QTest::keyClick(Q().DBGrid1, Qt::Key_Down);
    QString shown;
    QTimer::singleShot(0, [&] {
      if (QApplication::activeModalWidget() == &M()) shown = M().DBText1->text() + M().DBText2->text() + M().DBText3->text();
      M().close();
    });
    QTest::keyClick(Q().DBGrid1, Qt::Key_Return);
    QCOMPARE(shown, QString::fromUtf8("Isaías536"));
  }

  void decomposedTextFindsTheComposedVerses() {
    Q().Edit1->clear();
    // insert() puts the whole word in at once, so one search runs rather than one per character.
    Q().Edit1->insert(QString::fromUtf8("coração"));
    const int composed = Q().DBGrid1->model()->rowCount();
    QVERIFY(composed > 0);
    Q().Edit1->clear();
    Q().Edit1->insert(QString::fromUtf8("corac\u0327a\u0303o"));  // pasted
    // The decomposed text, with combining cedilla and tilde, must list as many rows as the
    // composed word, so both forms are searched alike.
    QCOMPARE(Q().DBGrid1->model()->rowCount(), composed);
  }

  // The verse takes the room the reference columns leave, so they never
  // scroll away; the whole verse is the cell's tooltip.
  void theGridKeepsTheReferenceInViewAndShowsWholeVerses() {
    TypeSearch(QStringLiteral("amor"));
    QTableView* grid = Q().DBGrid1;
    const QHeaderView* header = grid->horizontalHeader();
    // Column 0 starts at the viewport's left and column 3 ends at its right edge. A maximum of 0
    // leaves nothing to scroll sideways.
    QCOMPARE(header->sectionViewportPosition(0), 0);
    QCOMPARE(header->sectionViewportPosition(3) + header->sectionSize(3), grid->viewport()->width());
    QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
    for (int row = 0; row < 3; ++row)
      QCOMPARE(grid->model()->index(row, 3).data(Qt::ToolTipRole).toString(), DM->RudQuery1.Text(row, 3));
    QVERIFY(!grid->model()->index(0, 0).data(Qt::ToolTipRole).isValid());
    // After a smaller window, the verse column still reaches the edge. The original size is then
    // put back for the slots after this one.
    Q().resize(700, 500);
    QApplication::processEvents();
    QCOMPARE(header->sectionViewportPosition(3) + header->sectionSize(3), grid->viewport()->width());
    Q().resize(1200, 700);
    QApplication::processEvents();
  }

  void aClickOnAVerseKeepsTheReferenceColumnsInSight() {
    TypeSearch(QStringLiteral("amor"));
    Q().DBGrid1->horizontalScrollBar()->setValue(0);
    const QRect cell = Q().DBGrid1->visualRect(Q().DBGrid1->model()->index(1, 3));
    // The click lands 5 px from the viewport's right edge on row 1's verse. It must make row 1
    // current without scrolling the reference columns away.
    QTest::mouseClick(Q().DBGrid1->viewport(), Qt::LeftButton, {},
                      QPoint(Q().DBGrid1->viewport()->width() - 5, cell.center().y()));
    QCOMPARE(DM->RudQuery1.RecNo(), 1);
    QCOMPARE(Q().DBGrid1->horizontalScrollBar()->value(), 0);
  }

  void columnTitlesStayPlainOnTheCurrentRow() {
    TypeSearch(QStringLiteral("amor"));
    QVERIFY(Q().DBGrid1->selectionModel()->isRowSelected(0, {}));
    const QImage header = Q().DBGrid1->horizontalHeader()->grab().toImage();
    // "CAPÍTULO" fits its 60 px column: no text reaches the column's right end.
    const int end = Q().DBGrid1->horizontalHeader()->sectionViewportPosition(2) - 3;
    // The two pixel columns just before that point must be light from top to bottom, less a 2 px
    // border: lightness above 150 means no dark text pixel.
    for (int x = end - 1; x <= end; ++x)
      for (int y = 2; y < header.height() - 2; ++y) QVERIFY(header.pixelColor(x, y).lightness() > 150);
    // With highlightSections off, the header never marks the current row's columns.
    QVERIFY(!Q().DBGrid1->horizontalHeader()->highlightSections());
  }

  void matchesAreHighlightedInTheVerses() {
    TypeSearch(QStringLiteral("amor"));
    Q().DBGrid1->horizontalScrollBar()->setValue(0);
    QApplication::processEvents();
    const QImage shot = Q().DBGrid1->viewport()->grab().toImage();
    const QRect cell = Q().DBGrid1->visualRect(Q().DBGrid1->model()->index(0, 3)).intersected(Q().DBGrid1->viewport()->rect());
    int marked = 0;
    // Counts pixels of the highlight colour along the cell's next-to-last pixel row. More than 5
    // shows at least one match of "amor" is marked.
    for (int x = cell.left(); x <= cell.right(); ++x) marked += shot.pixelColor(x, cell.bottom() - 1) == QColor(0xFF, 0xB0, 0x40);
    QVERIFY(marked > 5);
    TypeSearch(QStringLiteral("a%r"));  // wildcards: nothing to mark
    const QImage plain = Q().DBGrid1->viewport()->grab().toImage();
    // The same pixel row must show no highlight for a wildcard search.
    for (int x = cell.left(); x <= cell.right(); ++x) QVERIFY(plain.pixelColor(x, cell.bottom() - 1) != QColor(0xFF, 0xB0, 0x40));
  }

  void platformDialogsSpeakPortuguese() {
    // Once translations are loaded, Qt's own QColorDialog string must differ from its English
    // source.
    LoadProgramTranslations();
    const QString basic = QCoreApplication::translate("QColorDialog", "&Basic colors");
    QVERIFY2(basic != QStringLiteral("&Basic colors"), qPrintable(basic));
  }

  // The font dialog carries a colour, so "Fonte" applies a chosen colour.
  void theFontDialogHasItsOwnColour() {
    TDialogScript dialogs;
    QFont start = FontWithCharHeight(DisplayFamily(), 40);
    // The dialog is built directly with a red colour. A click on its colour part opens a scripted
    // colour dialog whose answer replaces the colour but keeps the font's family.
    TFontColorDialog dialog(TFontChoice{start, QColor(Qt::red)});
    QCOMPARE(dialog.Choice().Color, QColor(Qt::red));
    dialogs->ColorAnswers = {QColor(Qt::darkGreen)};
    QTest::mouseClick(dialog.ColorPart, Qt::LeftButton);
    QCOMPARE(dialog.Choice().Color, QColor(Qt::darkGreen));
    QVERIFY(dialog.Choice().Font.family().startsWith(start.family()));
  }

  void displayWindowShowsTheCurrentRowAndMovesWithKeys() {
    TypeSearch(QStringLiteral("amor"));
    // Row 2 is made current before the window shows, so its fields must fill the reference labels
    // and the memo. Right then shows row 3, and after PageUp and Left the current row is 1.
    DM->RudQuery1.SetRecNo(2);
    M().resize(1024, 700);
    M().show();
    QVERIFY(QTest::qWaitForWindowExposed(&M()));
    const TRudQuery& q = DM->RudQuery1;
    QCOMPARE(M().DBText1->text(), q.Text(2, 0));
    QCOMPARE(M().DBText2->text(), q.Text(2, 1));
    QCOMPARE(M().Label1->text(), QStringLiteral(":"));
    QCOMPARE(M().DBText3->text(), q.Text(2, 2));
    QCOMPARE(M().DBMemo1->toPlainText(), q.Text(2, 3));
    // The reference labels are red, the book name right-aligned and the verse number left-aligned.
    QCOMPARE(M().DBText1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(M().DBText1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(M().DBText3->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    M().DBMemo1->setFocus();
    QTest::keyClick(M().DBMemo1, Qt::Key_Right);
    QCOMPARE(M().DBText3->text(), q.Text(3, 2));
    QTest::keyClick(M().DBMemo1, Qt::Key_PageUp);
    QTest::keyClick(M().DBMemo1, Qt::Key_Left);
    QCOMPARE(q.RecNo(), 1);
    QCOMPARE(M().DBMemo1->toPlainText(), q.Text(1, 3));
    M().hide();
  }

  // Every label of the reference line is as wide as its text, and the
  // chapter ends before the colon.
  void theReferenceLineFitsItsText_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("long book name") << "2 Ts 1:1";
    QTest::newRow("three-digit chapter and verse") << "Sl 119:105";
  }
  void theReferenceLineFitsItsText() {
    QFETCH(QString, typed);
    TypeSearch(typed);
    M().resize(1024, 700);
    M().show();
    QVERIFY(QTest::qWaitForWindowExposed(&M()));
    const QFontMetrics fm(M().DBText1->font());
    for (const TDBText* label : {M().DBText1, M().DBText2, M().DBText3}) {
      // Each label is at least as wide as its text in DBText1's font and starts inside the window.
      QVERIFY2(label->width() >= fm.horizontalAdvance(label->text()), qPrintable(label->text()));
      QVERIFY(label->x() >= 0);
    }
    QVERIFY(M().DBText1->geometry().right() < M().DBText2->x());
    // The chapter's digits end where the colon's box starts (its box may reach 2 px in).
    QVERIFY(M().DBText2->x() + fm.horizontalAdvance(M().DBText2->text()) <= M().Label1->x() + 2);
    // The colon ends at most 1 px past the point where the verse number starts.
    QVERIFY(M().Label1->geometry().right() <= M().DBText3->x() + 1);
    M().hide();
  }

  void downAndUpStepThroughTheBibleAndRightKeepsToTheResults() {
    TypeSearch(QStringLiteral("Jo 3:16-17"));
    M().resize(1024, 700);
    M().show();
    QVERIFY(QTest::qWaitForWindowExposed(&M()));
    M().DBMemo1->setFocus();
    auto shown = [] { return M().DBText1->text() + QLatin1Char(' ') + M().DBText2->text() + QLatin1Char(':') + M().DBText3->text(); };
    // The results are 3:16 and 3:17, with 3:16 current. Down and Space each step one verse through
    // the Bible: 16→17→18. Up, Backspace and Up step back: 18→17→16→15. Right goes on from the
    // results' own row 0 to row 1, which is 3:17, and Left returns to 3:16.
    QTest::keyClick(M().DBMemo1, Qt::Key_Down);
    QTest::keyClick(M().DBMemo1, Qt::Key_Space);
    QCOMPARE(shown(), QString::fromUtf8("João 3:18"));
    QTest::keyClick(M().DBMemo1, Qt::Key_Up);
    QTest::keyClick(M().DBMemo1, Qt::Key_Backspace);
    QTest::keyClick(M().DBMemo1, Qt::Key_Up);
    QCOMPARE(shown(), QString::fromUtf8("João 3:15"));
    QTest::keyClick(M().DBMemo1, Qt::Key_Right);  // the results go on from their own row
    QCOMPARE(shown(), QString::fromUtf8("João 3:17"));
    QTest::keyClick(M().DBMemo1, Qt::Key_Left);
    QCOMPARE(shown(), QString::fromUtf8("João 3:16"));
    // Across chapters and books, and not past either end of the Bible.
    struct TStep {
      const char* Typed;
      Qt::Key Key;
      const char* Shown;
    };
    // Cases: last verse of a book to the next book, first verse of a book to the previous book,
    // last verse of a chapter to the next chapter, and the Bible's first and last verses staying
    // put.
    const TStep steps[] = {{"Jo 21:25", Qt::Key_Down, "Atos 1:1"},  {"At 1:1", Qt::Key_Up, "João 21:25"},
                           {"Jo 3:36", Qt::Key_Down, "João 4:1"},   {"Gn 1:1", Qt::Key_Up, "Gênesis 1:1"},
                           {"Ap 22:21", Qt::Key_Down, "Apocalipse 22:21"}};
    for (const TStep& step : steps) {
      TypeSearch(QString::fromUtf8(step.Typed));
      M().DBMemo1->setFocus();
      QTest::keyClick(M().DBMemo1, step.Key);
      QCOMPARE(shown(), QString::fromUtf8(step.Shown));
    }
    M().hide();
    ShowResults();
  }

  void aShortVerseStandsInTheMiddle() {
    // insert() runs one search for the whole reference. The memo's font is set to a 71 px
    // character height before the window shows.
    Q().Edit1->clear();
    Q().Edit1->insert(QString::fromUtf8("Êx 20:15"));
    M().DBMemo1->setFont(FontWithCharHeight(DisplayFamily(), 71));
    M().resize(1024, 700);
    M().show();
    QVERIFY(QTest::qWaitForWindowExposed(&M()));
    const QTextDocument* doc = M().DBMemo1->document();
    const qreal top = doc->rootFrame()->frameFormat().topMargin();
    const qreal below = M().DBMemo1->viewport()->height() - doc->size().height();
    QVERIFY(top > 100);
    // A top margin above 100 px, and space below equal to the top margin less the document margin
    // within 4 px, together show the verse centred vertically.
    QVERIFY(std::abs(below - (top - doc->documentMargin())) < 4);
    M().hide();
  }

  void displayWindowColoursAreItsOwn() {
    // Changing the display window's text colour must leave the query window's memo and the red
    // reference labels alone. The last click puts blue back.
    TDialogScript dialogs;
    const QColor before = Q().DBMemo3->TextColor();
    dialogs->ColorAnswers = {QColor(Qt::magenta)};
    QTest::mouseClick(M().ButtonColor1, Qt::LeftButton);
    QCOMPARE(M().DBMemo1->TextColor(), QColor(Qt::magenta));
    QCOMPARE(Q().DBMemo3->TextColor(), before);
    QCOMPARE(M().DBText1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    dialogs->ColorAnswers = {QColor(0, 0, 255)};
    QTest::mouseClick(M().ButtonColor1, Qt::LeftButton);
  }

  void longVerseShrinksToFit() {
    // An empty search lists every verse, so RowOf can find Ester 8:9, a verse of 472 characters.
    TypeSearch(QString());
    const int et89 = RowOf("Ester", 8, 9);
    QVERIFY(et89 >= 0);
    QCOMPARE(DM->RudQuery1.Text(et89, 3).size(), 472);
    M().DBMemo1->setFont(FontWithCharHeight(DisplayFamily(), 71));
    M().resize(1024, 700);
    M().show();
    QVERIFY(QTest::qWaitForWindowExposed(&M()));
    // Moving the record is enough: the memo follows it and shrinks its drawn size until the verse
    // fits.
    DM->RudQuery1.SetRecNo(et89);
    QVERIFY(M().DBMemo1->DrawnPixelSize() < 71);
    QVERIFY(M().DBMemo1->document()->size().height() <= M().DBMemo1->viewport()->height());
    DM->RudQuery1.SetRecNo(RowOf("Êxodo", 20, 15));  // the shortest verse keeps the full size
    QCOMPARE(M().DBMemo1->DrawnPixelSize(), 71);
    M().hide();
  }

  void aFailingSearchIsReportedAndTheWindowStaysUsable() {
    TDialogScript dialogs;
    const std::vector<String> sql = DM->RudQuery1.SQL();
    // The query is pointed at a missing table. Typing "am" runs two searches, each failing with
    // its own box, which leaves the query closed and the grid empty. The original SQL is then
    // restored, and the next search must list 358 rows again.
    DM->RudQuery1.SetSQL({u"select nada from lugar_nenhum where x like :plocalizar"});
    TypeSearch(QStringLiteral("am"));
    QCOMPARE(dialogs->Messages.size(), 2);  // one box per keystroke
    QVERIFY(dialogs->Messages[0].contains(QStringLiteral("lugar_nenhum")));
    QVERIFY(!DM->RudQuery1.Active());
    QCOMPARE(Q().DBGrid1->model()->rowCount(), 0);
    DM->RudQuery1.SetSQL(sql);
    TypeSearch(QStringLiteral("amor"));
    QCOMPARE(Q().DBGrid1->model()->rowCount(), 358);
  }

  void aDoubleClickOnAnEmptyGridDoesNothing() {
    TypeSearch(QStringLiteral("zzz"));
    bool opened = false;
    QTimer::singleShot(0, [&] {
      opened = QApplication::activeModalWidget() == &M();
      if (opened) M().close();
    });
    // The double click at (20,20) falls on an empty grid. processEvents then gives the timer its
    // turn, and no window may open.
    QTest::mouseDClick(Q().DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::processEvents();
    QVERIFY(!opened);
    QVERIFY(!M().isVisible());
  }

  void doubleClickOpensTheDisplayWindowModally() {
    TypeSearch(QStringLiteral("amor"));
    Q().PageControl1->setCurrentIndex(0);
    bool seen = false;
    // The check runs inside the modal loop. Escape goes to the focused widget, or to the window
    // when nothing has focus, and closes the display window so mouseDClick returns.
    QTimer::singleShot(0, [&] {
      seen = QApplication::activeModalWidget() == &M() && M().DBText1->text() == DM->RudQuery1.Text(0, 0) &&
             !M().DBMemo1->toPlainText().isEmpty();
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &M(), Qt::Key_Escape);
    });
    const QRect cell = Q().DBGrid1->visualRect(Q().DBGrid1->model()->index(0, 1));
    QTest::mouseDClick(Q().DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(seen);
    QVERIFY(!M().isVisible());
    // Maximized with its frame inside the screen, so its close box is in reach.
    QCOMPARE(M().frameGeometry(), QApplication::primaryScreen()->availableGeometry());
  }
};

QTEST_MAIN(QueryWindowTest)
#include "QueryWindow_test.moc"
