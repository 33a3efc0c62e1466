// Drawing slides.
#include "app/SlideView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <algorithm>

#include "app/DbControls.h"
#include "app/Fonts.h"

namespace vl {
namespace {

// Height in design pixels kept free under the passage for the reference; TextRect leaves it out
// and paintEvent draws the reference inside it.
constexpr int kReferenceBand = 50;  // the reference's line at the bottom
constexpr qreal kMargin = 16;

// Used by both FittedPixelSize and paintEvent, so the size is fitted under the same centring and
// wrapping the text is drawn with; a word wider than the line breaks anywhere.
QTextOption CenteredWrap() {
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

}  // namespace

TSlideView::TSlideView(QWidget* parent)
    : QWidget(parent), FFont{[] {
        QFont f = FontWithCharHeight(DisplayFamily(), kVerseCharHeight);
        f.setBold(true);
        return f;
      }(), kVerseColor} {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSlideView::SetSlide(const std::optional<TSlide>& slide) {
  FSlide = slide;
  update();
}

void TSlideView::SetBlank(TBlank blank) {
  FBlank = blank;
  update();
}

void TSlideView::SetStyle(const TFontChoice& font, const QColor& background) {
  FFont = font;
  FBackground = background;
  update();
}

void TSlideView::SetDesignSize(QSize size) {
  FDesign = size;
  update();
}

QRect TSlideView::TextRect() const {
  const QSize design = DesignSize();
  return QRect(0, 0, design.width(), std::max(0, design.height() - kReferenceBand));
}

// Starts from the font's pixel size or, for a font set in points, the pixel size QFontInfo
// resolves; with no slide that full size is returned unfitted.
int TSlideView::FittedPixelSize() const {
  const int full = FFont.Font.pixelSize() > 0 ? FFont.Font.pixelSize() : QFontInfo(FFont.Font).pixelSize();
  if (!FSlide) return full;
  return FittingPixelSize(FSlide->Text, FFont.Font, full, TextRect().size(), CenteredWrap(), kMargin);
}

void TSlideView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QSize design = DesignSize();
  if (design.isEmpty()) return;
  // Letterboxing: with a 960x600 widget and a 1920x1080 design, scale is min(0.5, 0.556) = 0.5 and
  // the drawing moves down (600 - 540) / 2 = 30, leaving black above and below.
  const qreal scale = std::min(qreal(width()) / design.width(), qreal(height()) / design.height());
  p.translate((width() - design.width() * scale) / 2, (height() - design.height() * scale) / 2);
  p.scale(scale, scale);
  // Order matters: black around the design, then the background over the design, then the text;
  // bkBlack stops after the first and bkBackground after the second.
  if (FBlank == TBlank::bkBlack) return;
  p.fillRect(QRect(QPoint(0, 0), design), FBackground);
  if (FBlank == TBlank::bkBackground || !FSlide) return;

  QTextDocument doc;
  doc.setDocumentMargin(kMargin);
  doc.setDefaultTextOption(CenteredWrap());
  QFont f = FFont.Font;
  f.setPixelSize(FittedPixelSize());
  doc.setDefaultFont(f);
  doc.setPlainText(FSlide->Text);
  const QRect text = TextRect();
  doc.setTextWidth(text.width());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, FFont.Color);
  p.save();
  // Centres the passage vertically in TextRect; the offset is clamped at 0 so a passage taller
  // than the rect starts at its top.
  p.translate(0, std::max(0.0, (text.height() - doc.size().height()) / 2));
  doc.documentLayout()->draw(&p, context);
  p.restore();

  QFont reference = FontWithCellHeight(TahomaFamily(), kReferenceCellHeight);
  p.setFont(reference);
  p.setPen(kReferenceColor);
  p.drawText(QRect(0, text.bottom(), design.width(), kReferenceBand), Qt::AlignCenter, FSlide->Reference);
}

}  // namespace vl
