// The passage query window and its handlers.
#include "app/UntConsultaPassagemBiblica.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/Application.h"
#include "app/Console.h"
#include "app/Slides.h"
#include "app/Fonts.h"
#include "app/Passages.h"
#include "app/RemotePanel.h"
#include "app/SearchFold.h"
#include "app/Screens.h"
#include "app/SlideView.h"
#include "app/UntDM.h"
#include "app/UntPrincipal.h"
#include "app/UntMostrarConsulta.h"

namespace vl {

TFrmConsultaPassagemBiblica* FrmConsultaPassagemBiblica = nullptr;

namespace {

constexpr char kCaption[] = "Consulta Bíblica";
constexpr char kTextTab[] = "Consulta por texto bíblico";
constexpr char kBookTab[] = "Consulta por livro";
constexpr int kDesignWidth = 773;
constexpr int kDesignHeight = 427;
constexpr int kPanel1Height = 41;
constexpr int kPanel2Height = 49;
constexpr int kHintCellHeight = 14;
// Index of the TEXTO column, the fourth in the list given to DBGrid1 when counting from 0;
// DBGrid1DrawColumnCell draws only this column.
constexpr int kTextColumn = 3;
// Inset in pixels of the verse text from its cell's edges, also used as the status line's margins.
constexpr int kCellTextOffset = 2;
const QColor kCellFill(0xFF, 0xFF, 0x00);
const QColor kCellText(0x00, 0x00, 0xFF);
// Painted behind each search match, over the yellow kCellFill.
const QColor kMatchFill(0xFF, 0xB0, 0x40);
constexpr char kOneVerse[] = "1 versículo";
constexpr char kVerses[] = "%1 versículos";
constexpr char kNoSuchVerse[] = "%1 não existe.";
constexpr char kInvalidReference[] = "Referência inválida";

// The search form of typed text, code point by code point: composed, then
// folded as the search folds verses.
std::u32string SearchForm(const QString& typed) {
  std::u32string form;
  // Composing first turns a letter plus a combining accent into one code point before FoldChar
  // sees it, as HighlightMatches folds the verse one code point at a time.
  for (const char32_t c : typed.normalized(QString::NormalizationForm_C).toUcs4()) form += FoldChar(c);
  return form;
}

// Edit1Change makes no highlight for text with '%' or '_', as a pattern cannot be looked for
// literally in the verse.
bool HasWildcards(const QString& typed) {
  return typed.contains(QLatin1Char('%')) || typed.contains(QLatin1Char('_'));
}

QLabel* MakeLabel(const char* text, int x, int y, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

QPushButton* MakeButton(const char* text, QRect geometry, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setGeometry(geometry);
  button->setAutoDefault(false);  // Enter in Edit1 must not press a button
  return button;
}

TDBMemo* MakeVerseMemo(TDataSource* source, bool bold, QWidget* parent) {
  auto* memo = new TDBMemo(source, QStringLiteral("TEXTO"), parent);
  QFont f = FontWithCharHeight(DisplayFamily(), kVerseCharHeight);
  f.setBold(bold);
  memo->setFont(f);
  memo->SetTextColor(kVerseColor);
  memo->Refresh();
  return memo;
}

}  // namespace

// A tool window with only a title and a close button; the tab widget fills it edge to edge, and
// StartConsole later adds the console panel to the same horizontal layout beside it.
TFrmConsultaPassagemBiblica::TFrmConsultaPassagemBiblica()
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(DefaultFont());
  setSizeGripEnabled(true);
  resize(kDesignWidth, kDesignHeight);
  PageControl1 = new QTabWidget(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl1);
  BuildTextTab();
  BuildBookTab();
  PageControl1->setCurrentIndex(0);
  // Each time the text tab becomes current, the search box takes focus again.
  connect(PageControl1, &QTabWidget::currentChanged, this, &TFrmConsultaPassagemBiblica::FocusSearch);
}

void TFrmConsultaPassagemBiblica::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FocusSearch();
}

void TFrmConsultaPassagemBiblica::FocusSearch() {
  // Only the text tab has a search box; on the book tab, focus is left where it is.
  if (PageControl1->currentWidget() == TabSheet1) Edit1->setFocus();
}

void TFrmConsultaPassagemBiblica::BuildTextTab() {
  TabSheet1 = new QWidget;
  PageControl1->addTab(TabSheet1, QString::fromUtf8(kTextTab));
  Panel1 = new QWidget(TabSheet1);
  Panel1->setFixedHeight(kPanel1Height);
  Label1 = MakeLabel("Digite o Texto Bíblico:", 19, 14, Panel1);
  Button1 = MakeButton("Sair", QRect(408, 0, 75, 33), Panel1);
  Edit1 = new QLineEdit(Panel1);
  Edit1->setGeometry(128, 14, 249, 21);
  Edit1->setMaxLength(kSearchMaxLength);
  Label5 = MakeLabel("Após localizar, selecione com duplo clique o verso desejado", 496, 8, Panel1);
  Label5->setFont(FontWithCellHeight(TahomaFamily(), kHintCellHeight));
  Label5->adjustSize();

  DBGrid1 = new TDBGrid(&DM->DataSource1,
                        {{QStringLiteral("LIVRO"), 90}, {QString::fromUtf8("CAPÍTULO"), 60},
                         {QString::fromUtf8("VERSÍCULO"), 60}, {QStringLiteral("TEXTO"), 1500}},
                        TabSheet1);
  // The verse takes the width the reference columns leave: they never scroll
  // out of sight, and a verse too long for its cell shows whole in its tooltip.
  DBGrid1->SetStretchLastColumn(true);
  // The grid's per-cell draw hook; DBGrid1DrawColumnCell paints only the verse column.
  DBGrid1->OnDrawColumnCell = [this](QPainter& canvas, const QRect& rect, int row, int dataCol,
                                     const TGridColumn& column, QStyle::State state) {
    DBGrid1DrawColumnCell(canvas, rect, row, dataCol, column, state);
  };
  StatusLine = new QLabel(TabSheet1);
  StatusLine->setContentsMargins(kCellTextOffset, kCellTextOffset, kCellTextOffset, kCellTextOffset);
  auto* layout = new QVBoxLayout(TabSheet1);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(DBGrid1);
  layout->addWidget(StatusLine);
  setTabOrder(Edit1, DBGrid1);
  setTabOrder(DBGrid1, Button1);
  // The count follows every data change of DataSource1; the direct call fills the label before any
  // query runs.
  connect(&DM->DataSource1, &TDataSource::DataChanged, this, &TFrmConsultaPassagemBiblica::UpdateStatusLine);
  UpdateStatusLine();

  connect(Edit1, &QLineEdit::textChanged, this, Handler(this, &TFrmConsultaPassagemBiblica::Edit1Change));
  connect(Edit1, &QLineEdit::returnPressed, this, Handler(this, &TFrmConsultaPassagemBiblica::Edit1Return));
  connect(Button1, &QPushButton::clicked, this, Handler(this, &TFrmConsultaPassagemBiblica::Button1Click));
  connect(DBGrid1, &TDBGrid::DblClick, this, Handler(this, &TFrmConsultaPassagemBiblica::DBGrid1DblClick));
  // Enter on a grid row acts as a double click.
  connect(DBGrid1, &TDBGrid::ReturnPressed, this, Handler(this, &TFrmConsultaPassagemBiblica::DBGrid1DblClick));
}

void TFrmConsultaPassagemBiblica::BuildBookTab() {
  TabSheet2 = new QWidget;
  PageControl1->addTab(TabSheet2, QString::fromUtf8(kBookTab));
  Panel2 = new QWidget(TabSheet2);
  Panel2->setFixedHeight(kPanel2Height);
  Label2 = MakeLabel("Livro:", 3, 0, Panel2);
  Label3 = MakeLabel("Capítulo:", 139, 0, Panel2);
  Label4 = MakeLabel("Versículo:", 203, 0, Panel2);
  // Each combo shows its list field and keeps its key field: books show nome keyed by codigo,
  // while chapters and verses use their own number for both.
  DBLookupComboBox1 = new TDBLookupComboBox(&DM->DataSource2, QStringLiteral("nome"), QStringLiteral("codigo"), Panel2);
  DBLookupComboBox1->setGeometry(3, 19, 118, DBLookupComboBox1->sizeHint().height());
  DBLookupComboBox2 =
      new TDBLookupComboBox(&DM->DataSource3, QStringLiteral("capitulo"), QStringLiteral("capitulo"), Panel2);
  DBLookupComboBox2->setGeometry(136, 19, 61, DBLookupComboBox2->sizeHint().height());
  DBLookupComboBox3 =
      new TDBLookupComboBox(&DM->DataSource4, QStringLiteral("versiculo"), QStringLiteral("versiculo"), Panel2);
  DBLookupComboBox3->setGeometry(203, 19, 59, DBLookupComboBox3->sizeHint().height());
  Button2 = MakeButton("Localizar", QRect(280, 8, 75, 35), Panel2);
  ButtonColor1 = new TColorButton(QStringLiteral("Cor do texto  "), Panel2);
  ButtonColor1->setGeometry(384, 8, 97, 35);
  ButtonColor2 = new TColorButton(QStringLiteral("Background    "), Panel2);
  ButtonColor2->setGeometry(497, 8, 97, 35);
  // Like MakeButton's buttons, these are not auto-default, so Enter does not press them.
  ButtonColor1->setAutoDefault(false);
  ButtonColor2->setAutoDefault(false);
  Button3 = MakeButton("Fonte", QRect(608, 8, 75, 35), Panel2);
  setTabOrder(DBLookupComboBox1, DBLookupComboBox2);
  setTabOrder(DBLookupComboBox2, DBLookupComboBox3);
  setTabOrder(DBLookupComboBox3, Button2);
  setTabOrder(Button2, ButtonColor1);
  setTabOrder(ButtonColor1, ButtonColor2);
  setTabOrder(ButtonColor2, Button3);

  // The three memos share one area; the one created last lies on top.
  auto* area = new QWidget(TabSheet2);
  // Every memo goes into cell (0, 0), so they overlap exactly.
  auto* stack = new QGridLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  DBMemo1 = MakeVerseMemo(&DM->DataSource4, false, area);
  DBMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DBMemo2 = MakeVerseMemo(nullptr, true, area);
  DBMemo2->setFrameShape(QFrame::NoFrame);
  DBMemo2->setReadOnly(true);
  DBMemo3 = MakeVerseMemo(&DM->DataSource5, true, area);
  DBMemo3->setFrameShape(QFrame::NoFrame);
  DBMemo3->setReadOnly(true);
  DBMemo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  DBMemo3->SetShrinkToFit(true);
  for (TDBMemo* memo : {DBMemo1, DBMemo2, DBMemo3}) stack->addWidget(memo, 0, 0);
  // raise keeps DBMemo3 on top whatever order the layout set.
  DBMemo3->raise();
  // The colour buttons start with the colours DBMemo3 already has.
  ButtonColor1->SetColor(DBMemo3->TextColor());
  ButtonColor2->SetColor(DBMemo3->BackgroundColor());

  auto* layout = new QVBoxLayout(TabSheet2);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel2);
  layout->addWidget(area);

  connect(DBLookupComboBox1, &TDBLookupComboBox::Click, this, Handler(this, &TFrmConsultaPassagemBiblica::DBLookupComboBox1Click));
  connect(DBLookupComboBox2, &TDBLookupComboBox::Click, this, Handler(this, &TFrmConsultaPassagemBiblica::DBLookupComboBox2Click));
  connect(Button2, &QPushButton::clicked, this, Handler(this, &TFrmConsultaPassagemBiblica::Button2Click));
  connect(ButtonColor1, &TColorButton::ColorClick, this, Handler(this, &TFrmConsultaPassagemBiblica::ButtonColor1Click));
  connect(ButtonColor2, &TColorButton::ColorClick, this, Handler(this, &TFrmConsultaPassagemBiblica::ButtonColor2Click));
  connect(Button3, &QPushButton::clicked, this, Handler(this, &TFrmConsultaPassagemBiblica::Button3Click));
}

// Maximized on the main window's screen; a wanted console is started before the modal loop and, if
// a panel exists, its service is ended when exec returns; the panel itself is kept for the next
// showing.
int TFrmConsultaPassagemBiblica::ShowModal() {
  PrepareMaximized(this, ScreenOf(FrmPrincipal));
  if (ConsoleWanted()) StartConsole();
  const int result = exec();
  if (Console != nullptr) Console->EndService();
  return result;
}

void TFrmConsultaPassagemBiblica::StartConsole() {
  // The panel and its connections are made on the first start only, so later starts do not connect
  // PreviewCurrent twice.
  if (Console == nullptr) {
    Console = new TConsolePanel(this);
    layout()->addWidget(Console);
    connect(&DM->DataSource1, &TDataSource::DataChanged, this, Handler(this, &TFrmConsultaPassagemBiblica::PreviewCurrent));
    connect(&DM->DataSource1, &TDataSource::RecordChanged, this, Handler(this, &TFrmConsultaPassagemBiblica::PreviewCurrent));
  }
  Console->StartService();
  // Styling comes before the first preview, so the preview is drawn in the book tab's font and
  // colours.
  StyleOutput();
  PreviewCurrent();
  if (const auto remote = RemoteOnStart()) {
    SetRemoteOnStart(std::nullopt);  // once: afterwards the switch decides
    Console->Remote->TurnOn(*remote);
  }
}

void TFrmConsultaPassagemBiblica::StyleOutput() {
  // The output takes DBMemo3's font choice and background, so the book tab's colour and font
  // buttons also style the projection.
  if (Console != nullptr) Console->SetStyle(DBMemo3->FontChoice(), DBMemo3->BackgroundColor());
}

void TFrmConsultaPassagemBiblica::PreviewCurrent() {
  if (Console == nullptr || !Console->Running()) return;
  // A typed range goes on one slide; otherwise the verse of the current row.
  const auto typed = ParseReference(Edit1->text(), BookList());
  // A typed range of several verses, not running to kChapterEnd, becomes one slide while the grid
  // lists RudQueryPassagem; a single verse, a whole chapter or a text search previews the current
  // row's verse instead.
  const bool range = typed && typed->LastVerse != typed->Verse && typed->LastVerse != kChapterEnd &&
                     DM->DataSource1.DataSet() == &DM->RudQueryPassagem;
  const auto ref = range ? typed : CurrentVerse();
  Console->SetPreview(ref ? SlideOf(*ref) : std::nullopt);
}

void TFrmConsultaPassagemBiblica::Edit1Change() {
  const QString text = Edit1->text();
  const TBookList books = BookList();
  // A reference lists exactly the verses it names, so that what a double
  // click or Enter projects is what was typed.
  if (const auto ref = ParseReference(text, books)) {
    FHighlight.clear();
    // ShowPassage's result is the number of rows listed; zero sets the note "<reference> não
    // existe.", which UpdateStatusLine shows in place of the count.
    FStatusNote = ShowPassage(*ref) == 0 ? QString::fromUtf8(kNoSuchVerse).arg(ReferenceText(*ref, books)) : QString();
    UpdateStatusLine();
    // Also brings the book tab's combos and memo to the same reference.
    ShowReference(*ref);
    return;
  }
  // Text that IsInvalidReference rejects gets the note instead of a count, and no text search is
  // run for it.
  if (IsInvalidReference(text, books)) {
    FHighlight.clear();
    FStatusNote = QString::fromUtf8(kInvalidReference);
    ShowPassage(std::nullopt);
    return;
  }
  FStatusNote.clear();
  // The highlight is the search form of the literal text, matched against each verse's folded form
  // in HighlightMatches; clearing the note lets the count show again.
  FHighlight = HasWildcards(text) ? std::u32string() : SearchForm(text);
  ShowTextSearch();
  // The query is closed before its parameter changes, so the reopen runs with the new pattern.
  DM->RudQuery1.Close();
  DM->RudQuery1.ParamByName(u"plocalizar").Value = Variant(SearchPattern(text.toStdU16String()));
  DM->RudQuery1.Open();
}

// Enter in the search box acts on the first listed row; with the list closed or empty, it does
// nothing.
void TFrmConsultaPassagemBiblica::Edit1Return() {
  TRudQuery* listed = DM->DataSource1.DataSet();
  if (!listed->Active() || listed->RecordCount() == 0) return;
  listed->SetRecNo(0);
  DBGrid1DblClick();
}

void TFrmConsultaPassagemBiblica::UpdateStatusLine() {
  if (!FStatusNote.isEmpty()) {
    StatusLine->setText(FStatusNote);
    return;
  }
  const TRudQuery* q = DM->DataSource1.DataSet();
  const int count = q->Active() ? q->RecordCount() : 0;
  // Singular only for exactly one: 0 gives "0 versículos", 1 gives "1 versículo" and 3 gives "3
  // versículos"; an inactive query counts as 0.
  StatusLine->setText(count == 1 ? QString::fromUtf8(kOneVerse) : QString::fromUtf8(kVerses).arg(count));
}

// The order is required: each Click requeries the next combo's list, so the book is chosen and
// clicked before the chapter key is set, and the chapter before the verse; Button2Click then opens
// the verse.
void TFrmConsultaPassagemBiblica::ShowReference(const TBibleReference& ref) {
  DBLookupComboBox1->SetKeyValue(Variant(static_cast<std::int64_t>(ref.Book)));
  DBLookupComboBox1Click();
  DBLookupComboBox2->SetKeyValue(Variant(static_cast<std::int64_t>(ref.Chapter)));
  DBLookupComboBox2Click();
  DBLookupComboBox3->SetKeyValue(Variant(static_cast<std::int64_t>(ref.Verse)));
  Button2Click();
}

void TFrmConsultaPassagemBiblica::DBGrid1DblClick() {
  if (DM->DataSource1.DataSet()->RecNo() < 0) return;  // nothing listed, nothing to project
  // With the console running, the current row or a typed range is previewed and then projected;
  // otherwise FrmMostrarConsulta is shown modally.
  if (Console != nullptr && Console->Running()) {
    PreviewCurrent();
    Console->ProjetarClick();
    return;
  }
  FrmMostrarConsulta->ShowModal();
}

void TFrmConsultaPassagemBiblica::DBGrid1DrawColumnCell(QPainter& canvas, const QRect& rect, int row, int dataCol,
                                                        const TGridColumn&, QStyle::State) {
  // Other columns are left untouched here.
  if (dataCol != kTextColumn) return;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(kCellFill);
  canvas.fillRect(rect, kCellFill);
  const QString text = DBGrid1->FieldText(row, dataCol);
  QFont f = DBGrid1->font();
  // Bold, italic, underline and strike-out are reset, so the verse takes only the grid font's
  // family and size.
  f.setBold(false);
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  canvas.setFont(f);
  canvas.setPen(kCellText);
  // Inset on the left and top by kCellTextOffset; the width is reduced by that offset once.
  const QRect textRect(rect.left() + kCellTextOffset, rect.top() + kCellTextOffset, rect.width() - kCellTextOffset,
                       rect.height());
  // The verse is laid out once, on one line: the same layout gives where it
  // is cut for the ellipsis, where the matches lie, and the glyphs drawn.
  QTextLayout layout(text, f, canvas.device());
  QTextOption noWrap;
  noWrap.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(noWrap);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return;
  const QFontMetricsF fm(f, canvas.device());
  const QString ellipsis(QChar(0x2026));
  qsizetype shown = text.size();
  // When the line is too wide, room is the width less the ellipsis, e.g. 300 - 12 = 288; xToCursor
  // may give a position whose x passes room, so the loop steps back until the cut fits.
  if (line.naturalTextWidth() > textRect.width()) {
    const qreal room = textRect.width() - fm.horizontalAdvance(ellipsis);
    shown = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
    while (shown > 0 && line.cursorToX(shown) > room) --shown;
  }
  const qreal shownWidth = line.cursorToX(shown);
  // Matches are marked on the part of the verse that is shown, not under the ellipsis.
  HighlightMatches(canvas, rect, textRect.left(), line, text.left(shown));
  canvas.save();
  // The layout holds the whole verse, so a clip at the cut keeps the glyphs after it from being
  // drawn.
  canvas.setClipRect(QRectF(textRect.left(), rect.top(), shownWidth, rect.height()), Qt::IntersectClip);
  line.draw(&canvas, textRect.topLeft());
  canvas.restore();
  // The ellipsis sits right after the shown part, on the line's baseline at top plus ascent.
  if (shown < text.size()) canvas.drawText(QPointF(textRect.left() + shownWidth, textRect.top() + line.ascent()), ellipsis);
}

// Folds the shown text one code point at a time and keeps each code point's UTF-16 offset, so a
// match found in the folded string maps back to x positions through cursorToX; e.g. "a𝄞b" gives
// offsets 0, 1, 3 and the end 4.
void TFrmConsultaPassagemBiblica::HighlightMatches(QPainter& canvas, const QRect& cell, int left, const QTextLine& line,
                                                   const QString& shown) const {
  if (FHighlight.empty()) return;
  const QList<uint> chars = shown.toUcs4();
  std::u32string folded;
  folded.reserve(static_cast<std::size_t>(chars.size()));
  std::vector<qsizetype> offset;  // UTF-16 offset of each code point, and of the end
  offset.reserve(static_cast<std::size_t>(chars.size()) + 1);
  qsizetype at = 0;
  for (const uint c : chars) {
    folded += FoldChar(c);
    offset.push_back(at);
    at += QChar::requiresSurrogates(c) ? 2 : 1;
  }
  offset.push_back(at);
  // A match cut by the ellipsis is marked up to it.
  for (std::size_t pos = folded.find(FHighlight); pos != std::u32string::npos;
       pos = folded.find(FHighlight, pos + FHighlight.size())) {
    const qreal from = line.cursorToX(offset[pos]);
    const qreal to = line.cursorToX(offset[std::min(pos + FHighlight.size(), offset.size() - 1)]);
    canvas.fillRect(QRectF(left + from, cell.top(), to - from, cell.height()), kMatchFill);
  }
}

void TFrmConsultaPassagemBiblica::Button1Click() { close(); }

void TFrmConsultaPassagemBiblica::keyPressEvent(QKeyEvent* event) {
  // Only "Sair" and the close box end this window, not Esc.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

// A book choice reopens RudQuery3 with the book's key, and the verse query with nulls.
void TFrmConsultaPassagemBiblica::DBLookupComboBox1Click() {
  DM->RudQuery3.Close();
  DM->RudQuery3.ParamByName(u"plocalizar").Value = DBLookupComboBox1->KeyValue();
  DM->RudQuery3.Open();
  OpenVerse(Variant::Null(), Variant::Null(), Variant::Null());  // the verse shown was the old book's
}

// A chapter choice reopens RudQuery4 with the book and chapter keys, then resets the verse query
// the same way.
void TFrmConsultaPassagemBiblica::DBLookupComboBox2Click() {
  DM->RudQuery4.Close();
  DM->RudQuery4.ParamByName(u"plocalizar").Value = DBLookupComboBox1->KeyValue();
  DM->RudQuery4.ParamByName(u"plocalizarcapitulo").Value = DBLookupComboBox2->KeyValue();
  DM->RudQuery4.Open();
  OpenVerse(Variant::Null(), Variant::Null(), Variant::Null());
}

void TFrmConsultaPassagemBiblica::Button2Click() {
  OpenVerse(DBLookupComboBox1->KeyValue(), DBLookupComboBox2->KeyValue(), DBLookupComboBox3->KeyValue());
}

// Every verse lookup goes through here: the query is closed first so the three new parameters take
// effect when it reopens; a null passed in leaves that parameter null.
void TFrmConsultaPassagemBiblica::OpenVerse(const Variant& book, const Variant& chapter, const Variant& verse) {
  DM->RudQuery5.Close();
  DM->RudQuery5.ParamByName(u"plocalizar").Value = book;
  DM->RudQuery5.ParamByName(u"plocalizarcapitulo").Value = chapter;
  DM->RudQuery5.ParamByName(u"plocalizarversiculo").Value = verse;
  DM->RudQuery5.Open();
}

// Colour changes go to DBMemo3 first and then, through StyleOutput, to the console if one exists.
void TFrmConsultaPassagemBiblica::ButtonColor1Click() {
  DBMemo3->SetTextColor(ButtonColor1->Color());
  StyleOutput();
}

void TFrmConsultaPassagemBiblica::ButtonColor2Click() {
  DBMemo3->SetBackgroundColor(ButtonColor2->Color());
  StyleOutput();
}

void TFrmConsultaPassagemBiblica::Button3Click() {
  // A cancelled font dialog changes nothing; the chosen font carries a colour, so the text colour
  // button is brought in line with it.
  if (!FD1.Execute(this, DBMemo3->FontChoice())) return;
  DBMemo3->SetFontChoice(FD1.Font);
  ButtonColor1->SetColor(FD1.Font.Color);
  StyleOutput();
}

}  // namespace vl
