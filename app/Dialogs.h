// Every dialog the program shows goes through one interface, so that tests can
// answer them without a person; plus the font dialog component.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>

class QFontDialog;

namespace vl {

class TColorButton;

// A font as the font dialog gives it: face, size, style and colour.
struct TFontChoice {
  QFont Font;
  QColor Color;
  bool operator==(const TFontChoice&) const = default;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A colour dialog preset to `initial`; `customColors` in and, on
  // confirmation, out. Returns the confirmed colour, nothing when cancelled.
  virtual std::optional<QColor> PickColor(QWidget* parent, QColor initial, bool expanded,
                                          std::vector<QColor>& customColors) = 0;
  // A font dialog preset to `initial`; nothing when cancelled.
  virtual std::optional<TFontChoice> PickFont(QWidget* parent, const TFontChoice& initial) = 0;
  // A file to open (`save` false) or to write; empty when cancelled.
  virtual QString PickFile(QWidget* parent, const QString& title, bool save) = 0;
  // An information box with one OK button.
  virtual void ShowInformation(QWidget* parent, const QString& title, const QString& text) = 0;
  // An error box.
  virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The dialogs in use (the real ones unless replaced). The real ones do not
// wait where no one can answer (the offscreen platform): dialogs are
// cancelled, message boxes skipped.
TDialogs& Dialogs();
// Replaces the dialogs in use; returns the previous ones.
std::unique_ptr<TDialogs> SetDialogs(std::unique_ptr<TDialogs> dialogs);

// The font dialog the program shows: the platform's font choice and, below
// it, a colour button for the text colour, so that a font comes with its
// colour.
class TFontColorDialog : public QDialog {
  Q_OBJECT

 public:
  TFontColorDialog(const TFontChoice& initial, QWidget* parent = nullptr);
  TFontChoice Choice() const;
  QFontDialog* FontPart;
  TColorButton* ColorPart;
};

// A font dialog component: Execute shows it preset to `current` (the font
// on screen) and keeps the confirmed choice in Font; a cancelled dialog
// leaves Font as it was and returns false.
class TFontDialog {
 public:
  TFontDialog();
  TFontChoice Font;
  bool Execute(QWidget* parent, const TFontChoice& current);
};

}  // namespace vl
