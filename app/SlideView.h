// A slide as the output shows it: the passage in large type, shrunk until it
// fits and standing in the middle, with its reference in red below, on the
// background colour; or the output blanked to the background or to black.
// The console's preview and live views are the same drawing scaled down.
#pragma once

#include <QWidget>
#include <optional>

#include "app/Dialogs.h"
#include "app/Slides.h"

namespace vl {

// The projection's look, in every window that shows a verse large: the verse
// in blue at 71 px (53 pt at 96 dpi), the reference in red.
inline constexpr int kVerseCharHeight = 71;
inline constexpr int kReferenceCellHeight = 30;
inline const QColor kVerseColor(0x00, 0x00, 0xFF);
inline const QColor kReferenceColor(0xFF, 0x00, 0x00);

enum class TBlank { bkNone, bkBackground, bkBlack };

// Invariant: draws exactly what an output of DesignSize() would show, scaled
// to its own size (aspect kept, the rest black).
class TSlideView : public QWidget {
  Q_OBJECT

 public:
  explicit TSlideView(QWidget* parent = nullptr);
  void SetSlide(const std::optional<TSlide>& slide);
  const std::optional<TSlide>& Slide() const { return FSlide; }
  void SetBlank(TBlank blank);
  TBlank Blank() const { return FBlank; }
  void SetStyle(const TFontChoice& font, const QColor& background);
  // The size of the real output; an empty size: the view's own.
  void SetDesignSize(QSize size);
  QSize DesignSize() const { return FDesign.isEmpty() ? size() : FDesign; }
  // The pixel size the passage is drawn at on the real output.
  int FittedPixelSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect TextRect() const;  // in design coordinates
  std::optional<TSlide> FSlide;
  TBlank FBlank = TBlank::bkNone;
  TFontChoice FFont;
  QColor FBackground = Qt::white;
  QSize FDesign;
};

}  // namespace vl
