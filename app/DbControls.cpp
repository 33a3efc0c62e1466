// Bound controls: grid, memo, label and lookup drop-down.
#include "app/DbControls.h"

#include "app/Fonts.h"

#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextFrame>

namespace vl {
namespace {

constexpr char16_t kIndicator = u'\x25B6';  // the current row's mark
// The vertical header is fixed to this width, so the row-indicator column is always this many
// pixels wide.
constexpr int kIndicatorWidth = 12;
// Floor of the search in FittingPixelSize: when no size above it fits, this size is returned
// whether or not the text fits at it.
constexpr int kMinShrinkPixels = 8;
// What the grid itself shows for a memo field; a window paints the text itself.
constexpr char kMemoCellText[] = "(WIDEMEMO)";

// Integer, 64-bit integer and double all count as numbers, so SameKey compares them by value
// rather than by text.
bool IsNumber(const Variant& v) {
  return v.Type() == VarType::vtInteger || v.Type() == VarType::vtInt64 || v.Type() == VarType::vtDouble;
}

// Two clear values match each other and nothing else; two numbers of any of the three types
// compare as doubles, so integer 3 matches double 3.0; any other pair compares by its texts.
bool SameKey(const Variant& a, const Variant& b) {
  if (a.IsClear() || b.IsClear()) return a.IsClear() && b.IsClear();
  if (IsNumber(a) && IsNumber(b)) return a.AsDouble() == b.AsDouble();
  return a.AsString() == b.AsString();
}

// A null source, an inactive data set, no current row (RecNo below 0) or an unknown field name all
// give an empty text; otherwise the result is the field's text on the current row.
QString FieldTextOf(TDataSource* source, const QString& fieldName) {
  TRudQuery* q = source == nullptr ? nullptr : source->DataSet();
  if (q == nullptr || !q->Active() || q->RecNo() < 0) return QString();
  const int field = q->FindField(fieldName.toStdU16String());
  return field < 0 ? QString() : q->Text(q->RecNo(), field);
}

// Draws a cell the grid's way, then lets the window paint over it.
class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}
  // The default drawing comes first so the callback paints over the text and selection; save and
  // restore keep the callback's pen, brush and font from reaching the next cell.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (!FGrid->OnDrawColumnCell) return;
    painter->save();
    FGrid->OnDrawColumnCell(*painter, option.rect, index.row(), index.column(),
                            FGrid->Columns()[static_cast<std::size_t>(index.column())], option.state);
    painter->restore();
  }

 private:
  TDBGrid* FGrid;
};

}  // namespace

// FFields stays empty until Reset runs, so every column maps to -1 before then.
TGridModel::TGridModel(TDBGrid* grid, TDataSource* source) : QAbstractTableModel(grid), FGrid(grid), FSource(source) {}

// A flat table: a valid parent has no children, and an inactive data set shows no rows.
int TGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const TRudQuery* q = FSource->DataSet();
  return q->Active() ? q->RecordCount() : 0;
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FGrid->Columns().size());
}

// Reads the field index that Reset cached for the column; a column outside the cache gives -1, as
// does one whose name was not found.
int TGridModel::FieldOf(int column) const {
  return column >= 0 && column < static_cast<int>(FFields.size()) ? FFields[static_cast<std::size_t>(column)] : -1;
}

// Field names are resolved once per reset rather than once per cell; begin/endResetModel make the
// view drop every index it holds.
void TGridModel::Reset() {
  beginResetModel();
  FFields.clear();
  const TRudQuery* q = FSource->DataSet();
  for (const auto& col : FGrid->Columns())
    FFields.push_back(q->Active() ? q->FindField(col.FieldName.toStdU16String()) : -1);
  endResetModel();
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  // Only display and tooltip roles are answered, so the style falls back to its defaults for
  // alignment, colours and fonts.
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid()) return {};
  const int field = FieldOf(index.column());
  if (field < 0) return {};
  const bool memo = FSource->DataSet()->FieldType(field) == TFieldType::ftWideMemo;
  // A memo's whole text is its cell's tooltip; the other cells have none.
  if (role == Qt::ToolTipRole) return memo ? QVariant(FSource->DataSet()->Text(index.row(), field)) : QVariant();
  // A memo cell shows the fixed placeholder; an OnDrawColumnCell handler can paint the real text
  // over it.
  if (memo) return QString::fromLatin1(kMemoCellText);
  return FSource->DataSet()->Text(index.row(), field);
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return FGrid->Columns()[static_cast<std::size_t>(section)].FieldName;
  // The indicator goes only on the section equal to RecNo, so RecNo 3 marks the fourth row and
  // RecNo -1 marks none.
  return section == FSource->DataSet()->RecNo() ? QString(QChar(kIndicator)) : QString();
}

TDBGrid::TDBGrid(TDataSource* source, std::vector<TGridColumn> columns, QWidget* parent)
    : QTableView(parent), FSource(source), FColumns(std::move(columns)), FModel(new TGridModel(this, source)) {
  setModel(FModel);
  setItemDelegate(new TGridDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The grid is read-only: no trigger opens an editor.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Titles stay plain on the current row: bold ones would not fit their columns.
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMouseTracking(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows keep one height (the font's height plus 4) and the indicator column keeps its width;
  // users cannot resize either.
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  // A new data set rebuilds the model; a move to another record only moves the current row.
  connect(source, &TDataSource::DataChanged, this, &TDBGrid::DataSetChanged);
  connect(source, &TDataSource::RecordChanged, this, &TDBGrid::RecordMoved);
  // Resizing any column but the last refits the last one; resizing the last is skipped, which also
  // stops FitLastColumn's own setColumnWidth from calling it again.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
    if (section + 1 < static_cast<int>(FColumns.size())) FitLastColumn();
  });
  // Fills the grid from the data set as it stands when the grid is built.
  DataSetChanged();
}

QString TDBGrid::FieldText(int row, int dataCol) const {
  const int field = FModel->FieldOf(dataCol);
  const TRudQuery* q = FSource->DataSet();
  // An out-of-range row or an unmapped column gives an empty text without asking the data set.
  if (field < 0 || row < 0 || row >= q->RecordCount()) return QString();
  return q->Text(row, field);
}

// The model is reset first so the columns exist, then given their configured widths, then the last
// one is stretched, and finally the current row is brought in line with RecNo.
void TDBGrid::DataSetChanged() {
  FModel->Reset();
  for (std::size_t c = 0; c < FColumns.size(); ++c) setColumnWidth(static_cast<int>(c), FColumns[c].Width);
  FitLastColumn();
  RecordMoved();
}

void TDBGrid::SetStretchLastColumn(bool on) {
  FStretchLast = on;
  // With stretching on, the last column fills the viewport, so the horizontal scroll bar is
  // hidden.
  setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  FitLastColumn();
}

// sectionPosition of the last column is the width the other columns take. The last column gets the
// rest, but never less than a tenth of its configured width: with a viewport of 500, others 420
// and Width 120 it gets max(12, 80) = 80; with others 495 it gets 12 and runs past the edge.
void TDBGrid::FitLastColumn() {
  if (!FStretchLast || FColumns.empty()) return;
  const int last = static_cast<int>(FColumns.size()) - 1;
  const int others = horizontalHeader()->sectionPosition(last);
  setColumnWidth(last, std::max(FColumns.back().Width / 10, viewport()->width() - others));
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  // The base handler runs first so the viewport already has its new width when the last column is
  // fitted.
  QTableView::resizeEvent(event);
  FitLastColumn();
}

// FFollowing stays set while the view moves, so currentChanged does not write the row back to the
// data set. The current column is kept (column 0 when there is none), and a negative RecNo clears
// the current cell. The header repaint moves the indicator.
void TDBGrid::RecordMoved() {
  const int row = FSource->DataSet()->RecNo();
  FFollowing = true;
  if (row >= 0)
    setCurrentIndex(FModel->index(row, currentIndex().isValid() ? currentIndex().column() : 0));
  else
    setCurrentIndex(QModelIndex());
  FFollowing = false;
  verticalHeader()->viewport()->update();
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Only moves made by the user set the data set's row; an invalid index leaves RecNo alone.
  if (!FFollowing && current.isValid()) FSource->DataSet()->SetRecNo(current.row());
  verticalHeader()->viewport()->update();
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // The horizontal position is saved before the base scroll and restored after it, so only the
  // vertical position changes.
  const int column = horizontalScrollBar()->value();
  QTableView::scrollTo(index, hint);
  horizontalScrollBar()->setValue(column);
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  // Enter and Return are consumed here and never reach QTableView.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit ReturnPressed();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler runs first, so the clicked row is current, and the data set has followed it,
  // before DblClick is emitted.
  QTableView::mouseDoubleClickEvent(event);
  emit DblClick();
}

TDBMemo::TDBMemo(TDataSource* source, const QString& fieldName, QWidget* parent)
    : QTextEdit(parent), FSource(source), FFieldName(fieldName) {
  // Plain text only, centred horizontally on every line.
  setAcceptRichText(false);
  document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
  ApplyColors();
  // A null source is allowed: nothing is connected, and Refresh then always shows an empty text.
  if (FSource != nullptr) {
    connect(FSource, &TDataSource::DataChanged, this, &TDBMemo::Refresh);
    connect(FSource, &TDataSource::RecordChanged, this, &TDBMemo::Refresh);
  }
  // A memo under construction is not yet visible, so with a source this only marks it stale and
  // showEvent loads the text.
  Refresh();
}

void TDBMemo::Refresh() {
  // A hidden memo catches up when shown; a search refreshes it on every keystroke.
  if (!isVisible() && FSource != nullptr) {
    // showEvent checks this flag and loads the text before the first paint.
    FStale = true;
    return;
  }
  FStale = false;
  // The fit comes after the text because both the shrunk size and the centring depend on it.
  setPlainText(FieldTextOf(FSource, FFieldName));
  FitText();
}

void TDBMemo::showEvent(QShowEvent* event) {
  // The refresh comes before the base handler so the memo never appears with old text.
  if (FStale) Refresh();
  QTextEdit::showEvent(event);
}

// Reads the data set directly, so it is current even while the memo is stale.
QString TDBMemo::FieldText() const { return FieldTextOf(FSource, FFieldName); }

void TDBMemo::SetTextColor(const QColor& color) {
  FTextColor = color;
  ApplyColors();
}

void TDBMemo::SetBackgroundColor(const QColor& color) {
  FBackground = color;
  ApplyColors();
}

// The Text and Base roles are the colours a QTextEdit uses for its text and background; the
// constructor applies the defaults, black on white.
void TDBMemo::ApplyColors() {
  QPalette pal = palette();
  pal.setColor(QPalette::Text, FTextColor);
  pal.setColor(QPalette::Base, FBackground);
  setPalette(pal);
}

// The font must be set before FitText, because ShrinkText starts from font().
void TDBMemo::SetFontChoice(const TFontChoice& choice) {
  setFont(choice.Font);
  SetTextColor(choice.Color);
  FitText();
}

void TDBMemo::SetShrinkToFit(bool on) {
  FShrinkToFit = on;
  FitText();
}

void TDBMemo::SetCenterVertically(bool on) {
  FCenterVertically = on;
  FitText();
}

// The top margin is reset to the plain document margin first, so an earlier centring offset is not
// counted in the document height. Then half the spare height is added: with a viewport of 200, a
// document 120 high and a margin of 4, the top margin becomes 44. Text taller than the memo keeps
// the plain margin.
void TDBMemo::CenterText() {
  QTextFrameFormat format = document()->rootFrame()->frameFormat();
  const qreal margin = document()->documentMargin();
  format.setTopMargin(margin);
  document()->rootFrame()->setFrameFormat(format);
  if (!FCenterVertically) return;
  const qreal spare = viewport()->height() - document()->size().height();
  if (spare <= 0) return;
  format.setTopMargin(margin + spare / 2);
  document()->rootFrame()->setFrameFormat(format);
}

// Reads the document's font, which ShrinkText may have reduced, not the widget's font; QFontInfo
// resolves a font set in points.
int TDBMemo::DrawnPixelSize() const {
  const QFont f = document()->defaultFont();
  return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
}

void TDBMemo::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  FitText();
}

// Shrinking comes first because centring measures the laid-out height at the final size.
void TDBMemo::FitText() {
  ShrinkText();
  CenterText();
}

int FittingPixelSize(const QString& text, const QFont& font, int full, QSizeF room, const QTextOption& option,
                     qreal margin) {
  // An empty room, such as before the first layout, gives the full size.
  if (room.width() <= 0 || room.height() <= 0) return full;
  QTextDocument probe;
  probe.setDocumentMargin(margin);
  probe.setDefaultTextOption(option);
  probe.setPlainText(text);
  probe.setTextWidth(room.width());
  // Each test changes only the probe's font; text, width, margin and options stay as set above.
  auto fits = [&](int pixels) {
    QFont g = font;
    g.setPixelSize(pixels);
    probe.setDefaultFont(g);
    return probe.size().height() <= room.height();
  };
  if (fits(full)) return full;
  // The loop keeps lo as the best size known and hi as one that does not fit. With full 40 and
  // sizes up to 23 fitting: mid 24 fails (hi 24), then 16, 20, 22 and 23 fit in turn, and the
  // search returns 23.
  int lo = kMinShrinkPixels, hi = full;  // largest size that fits lies in [lo, hi)
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Only the document's font is reduced; the widget's font() keeps the chosen size, so a shorter
// text later starts again from the full size and FontChoice reports the chosen font.
void TDBMemo::ShrinkText() {
  QFont f = font();
  document()->setDefaultFont(f);
  if (!FShrinkToFit) return;
  // A font set in points has no pixel size (-1), so QFontInfo gives the size actually used.
  const int full = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
  const int fitted = FittingPixelSize(toPlainText(), f, full, viewport()->size(), document()->defaultTextOption(),
                                      document()->documentMargin());
  if (fitted == full) return;
  f.setPixelSize(fitted);
  document()->setDefaultFont(f);
}

TDBText::TDBText(TDataSource* source, const QString& fieldName, QWidget* parent)
    : TCellLabel(QString(), parent), FSource(source), FFieldName(fieldName) {
  // These connections are made without a null check, so this label needs a source.
  connect(FSource, &TDataSource::DataChanged, this, &TDBText::Refresh);
  connect(FSource, &TDataSource::RecordChanged, this, &TDBText::Refresh);
  Refresh();
}

// Refreshed is emitted only when the text is actually set, not when a hidden label defers the
// update.
void TDBText::Refresh() {
  if (!isVisible()) {
    FStale = true;
    return;
  }
  FStale = false;
  setText(FieldTextOf(FSource, FFieldName));
  emit Refreshed();
}

TCellLabel::TCellLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(false);
  // Plain text format shows a field's value as it is, without any markup being interpreted.
  setTextFormat(Qt::PlainText);
}

void TCellLabel::paintEvent(QPaintEvent*) {
  // Some faces draw accents above the ascent they declare; what does not fit
  // the box is cut off.
  QPainter p(this);
  const QFontMetrics fm(font());
  // The baseline sits at CellAscent, so accented capitals are not cut off and labels with the same
  // font share a baseline.
  const int baseline = CellAscent(font());
  const int width = fm.horizontalAdvance(text());
  // Text is left-aligned unless the alignment says otherwise. Centred text in a label 100 wide
  // with an advance of 60 starts at x = 20; a text wider than the label gets a negative x and is
  // cut off on both sides. Vertical alignment flags are not consulted.
  int x = 0;
  if (alignment() & Qt::AlignRight) x = this->width() - width;
  if (alignment() & Qt::AlignHCenter) x = (this->width() - width) / 2;
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(x, baseline, text());
}

void TDBText::showEvent(QShowEvent* event) {
  if (FStale) Refresh();
  TCellLabel::showEvent(event);
}

TDBLookupComboBox::TDBLookupComboBox(TDataSource* listSource, const QString& listField, const QString& keyField,
                                     QWidget* parent)
    : QComboBox(parent), FListSource(listSource), FListField(listField), FKeyField(keyField) {
  // activated fires only for the user's own choices, so the programmatic selections in ShowKey
  // never reach Chosen.
  setEditable(false);
  connect(FListSource, &TDataSource::DataChanged, this, &TDBLookupComboBox::ListChanged);
  connect(this, &QComboBox::activated, this, &TDBLookupComboBox::Chosen);
  ListChanged();
}

void TDBLookupComboBox::ListChanged() {
  // With signals blocked, clear and addItem emit nothing. Entry i of the list and FKeys[i] are
  // kept in step; a list or key field that is not found leaves the list empty. ShowKey then
  // selects the held key again.
  const QSignalBlocker block(this);
  clear();
  FKeys.clear();
  const TRudQuery* q = FListSource->DataSet();
  if (q->Active()) {
    const int show = q->FindField(FListField.toStdU16String());
    const int key = q->FindField(FKeyField.toStdU16String());
    for (int row = 0; show >= 0 && key >= 0 && row < q->RecordCount(); ++row) {
      addItem(q->Text(row, show));
      FKeys.push_back(q->Value(row, key));
    }
  }
  ShowKey();
}

// A linear search finds the first entry with the held key; no match sets index -1, which shows
// nothing and leaves FKeyValue as it is.
void TDBLookupComboBox::ShowKey() {
  const QSignalBlocker block(this);
  int found = -1;
  for (std::size_t i = 0; i < FKeys.size() && found < 0; ++i)
    if (SameKey(FKeys[i], FKeyValue)) found = static_cast<int>(i);
  setCurrentIndex(found);
}

// Unlike ChooseKey, this raises no Click.
void TDBLookupComboBox::SetKeyValue(const Variant& key) {
  FKeyValue = key;
  ShowKey();
}

// Goes through Chosen, so Click is raised; a key not in the list returns false and leaves the held
// key unchanged.
bool TDBLookupComboBox::ChooseKey(const Variant& key) {
  for (std::size_t i = 0; i < FKeys.size(); ++i) {
    if (SameKey(FKeys[i], key)) {
      Chosen(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void TDBLookupComboBox::Chosen(int index) {
  // An out-of-range index, such as -1, is ignored.
  if (index < 0 || index >= static_cast<int>(FKeys.size())) return;
  FKeyValue = FKeys[static_cast<std::size_t>(index)];
  ShowKey();
  emit Click();
}

}  // namespace vl
