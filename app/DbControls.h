// Controls bound to a data source: a grid of all rows, a memo and a label on
// the current row's field, and a lookup drop-down that holds a key.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <functional>

#include "app/DataAccess.h"
#include "app/Dialogs.h"

namespace vl {

struct TGridColumn {
  QString FieldName;
  int Width = 64;
};

class TDBGrid;

// The grid's rows: the data set's snapshot, read on demand; a memo field's
// whole text is its cell's tooltip.
class TGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TGridModel(TDBGrid* grid, TDataSource* source);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reset();
  // The data-set field of a grid column, or -1.
  int FieldOf(int column) const;

 private:
  TDBGrid* FGrid;
  TDataSource* FSource;
  std::vector<int> FFields;
};

// A data grid: a title row, a row indicator, one column per TGridColumn,
// whole-row selection, no editing. The current row follows the data set both
// ways. OnDrawColumnCell runs after the grid's own drawing of each data cell.
class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  using TDrawColumnCell = std::function<void(QPainter& canvas, const QRect& rect, int row, int dataCol,
                                             const TGridColumn& column, QStyle::State state)>;

  TDBGrid(TDataSource* source, std::vector<TGridColumn> columns, QWidget* parent = nullptr);
  TDataSource* DataSource() const { return FSource; }
  const std::vector<TGridColumn>& Columns() const { return FColumns; }
  // The text of a cell's field value (NULL gives an empty text).
  QString FieldText(int row, int dataCol) const;
  TDrawColumnCell OnDrawColumnCell;
  // The last column takes the width the others leave (never scrolling
  // sideways), as the grid and the other columns are resized.
  void SetStretchLastColumn(bool on);
  // Scrolls rows into view; the columns stay where the user put them, so a
  // click on a wide cell never pushes the first columns out of sight.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  void DblClick();
  // Enter or Return on a row.
  void ReturnPressed();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitLastColumn();
  void DataSetChanged();
  void RecordMoved();
  TDataSource* FSource;
  std::vector<TGridColumn> FColumns;
  TGridModel* FModel;
  bool FFollowing = false;  // moving the view to the data set's row
  bool FStretchLast = false;
};

// The largest pixel size up to `full` (at least a legible minimum) at which
// `text`, laid out with `option` and `margin` in `font`, fits `room`.
int FittingPixelSize(const QString& text, const QFont& font, int full, QSizeF room, const QTextOption& option,
                     qreal margin);

// A memo on one field of the current row. Font(), text and background colours
// are its own properties; with ShrinkToFit the text is drawn smaller than
// Font() when it would not fit, never larger.
class TDBMemo : public QTextEdit {
  Q_OBJECT

 public:
  TDBMemo(TDataSource* source, const QString& fieldName, QWidget* parent = nullptr);
  void SetTextColor(const QColor& color);
  QColor TextColor() const { return FTextColor; }
  void SetBackgroundColor(const QColor& color);
  QColor BackgroundColor() const { return FBackground; }
  void SetFontChoice(const TFontChoice& choice);
  // The font and text colour on screen.
  TFontChoice FontChoice() const { return TFontChoice{font(), FTextColor}; }
  void SetShrinkToFit(bool on);
  // Text shorter than the memo is drawn in the middle of its height.
  void SetCenterVertically(bool on);
  // The pixel size the text is drawn at now.
  int DrawnPixelSize() const;
  void Refresh();
  // The current row's field text, whether or not the memo shows it yet.
  QString FieldText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyColors();
  void FitText();
  void ShrinkText();
  void CenterText();
  TDataSource* FSource;
  QString FFieldName;
  QColor FTextColor = Qt::black;
  QColor FBackground = Qt::white;
  bool FShrinkToFit = false;
  bool FCenterVertically = false;
  bool FStale = true;  // the shown text may lag the data set while hidden
};

// A one-line label that keeps its size and clips, with its baseline low
// enough for accented capitals, so that labels side by side line up.
class TCellLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TCellLabel(const QString& text = QString(), QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label on one field of the current row.
class TDBText : public TCellLabel {
  Q_OBJECT

 public:
  TDBText(TDataSource* source, const QString& fieldName, QWidget* parent = nullptr);
  void Refresh();

 signals:
  // The label shows a new text.
  void Refreshed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TDataSource* FSource;
  QString FFieldName;
  bool FStale = true;  // the shown text may lag the data set while hidden
};

// A lookup drop-down: lists ListField of the list source's rows and holds the
// KeyField value of the chosen one. The key survives re-running the list
// query; the control then shows the entry with that key, or nothing.
class TDBLookupComboBox : public QComboBox {
  Q_OBJECT

 public:
  TDBLookupComboBox(TDataSource* listSource, const QString& listField, const QString& keyField,
                    QWidget* parent = nullptr);
  const Variant& KeyValue() const { return FKeyValue; }
  void SetKeyValue(const Variant& key);
  // Chooses the entry with `key` as the user would, raising Click.
  bool ChooseKey(const Variant& key);

 signals:
  void Click();

 private:
  void ListChanged();
  void ShowKey();
  void Chosen(int index);
  TDataSource* FListSource;
  QString FListField;
  QString FKeyField;
  Variant FKeyValue = Variant::Null();
  std::vector<Variant> FKeys;
};

}  // namespace vl
