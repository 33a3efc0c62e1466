// The real dialogs and the dialog components.
#include "app/Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>

#include "app/ColorButton.h"
#include "app/Fonts.h"

namespace vl {
namespace {

// Platforms where no one can answer a dialog: a dialog there is cancelled
// at once and a message box is not waited for.
constexpr const char* kHeadlessPlatforms[] = {"offscreen", "minimal"};
constexpr char kFontDialogTitle[] = "Fonte";
constexpr char kColorCaption[] = "Cor do texto  ";
// Minimum size of the colour button under the font choice.
const QSize kColorButtonSize(97, 35);
// Qt filter syntax: ";;" separates the filters, and the first one is selected when the dialog
// opens.
constexpr char kRoteiroFilter[] = "Roteiros (*.txt);;Todos os arquivos (*)";

// Compares the running platform's name with each entry of kHeadlessPlatforms.
bool Headless() {
  const QString platform = QGuiApplication::platformName();
  for (const char* headless : kHeadlessPlatforms)
    if (platform == QLatin1String(headless)) return true;
  return false;
}

// Qt's own widget dialogs, never the platform's native ones; on a headless platform each method
// gives its cancelled result at once.
class TQtDialogs final : public TDialogs {
 public:
  // Entries missing from customColors are preset to white. Only on acceptance is the whole process
  // list copied back; on cancel customColors is left untouched.
  std::optional<QColor> PickColor(QWidget* parent, QColor initial, bool /*expanded: always shown*/,
                                  std::vector<QColor>& customColors) override {
    if (Headless()) return std::nullopt;
    // Qt keeps one custom-colour list per process; load ours into it around the dialog.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
      QColorDialog::setCustomColor(i, i < static_cast<int>(customColors.size()) ? customColors[static_cast<std::size_t>(i)]
                                                                                  : QColor(Qt::white));
    QColorDialog dlg(initial, parent);
    // Custom colours are exchanged through Qt's process-wide list, which is why this dialog is
    // forced to be Qt's own.
    dlg.setOption(QColorDialog::DontUseNativeDialog);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    customColors.clear();
    for (int i = 0; i < QColorDialog::customCount(); ++i) customColors.push_back(QColorDialog::customColor(i));
    return dlg.selectedColor();
  }

  std::optional<TFontChoice> PickFont(QWidget* parent, const TFontChoice& initial) override {
    if (Headless()) return std::nullopt;
    // The combined dialog, so the chosen font comes with its colour.
    TFontColorDialog dlg(initial, parent);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.Choice();
  }

  QString PickFile(QWidget* parent, const QString& title, bool save) override {
    if (Headless()) return QString();
    const QString filter = QString::fromUtf8(kRoteiroFilter);
    // Both calls return an empty string when the user cancels.
    return save ? QFileDialog::getSaveFileName(parent, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog)
                : QFileDialog::getOpenFileName(parent, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog);
  }

  void ShowInformation(QWidget* parent, const QString& title, const QString& text) override {
    if (!Headless()) QMessageBox::information(parent, title, text);
  }

  void ShowError(QWidget* parent, const QString& title, const QString& text) override {
    if (!Headless()) QMessageBox::critical(parent, title, text);
  }
};

std::unique_ptr<TDialogs>& Current() {
  // Built on first use and shared by Dialogs and SetDialogs.
  static std::unique_ptr<TDialogs> dialogs = std::make_unique<TQtDialogs>();
  return dialogs;
}

}  // namespace

TFontColorDialog::TFontColorDialog(const TFontChoice& initial, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kFontDialogTitle));
  FontPart = new QFontDialog(initial.Font, this);
  // NoButtons leaves only the outer box's OK and Cancel; the Qt::Widget flag makes the font dialog
  // a child widget in this layout rather than a window of its own.
  FontPart->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  FontPart->setWindowFlags(Qt::Widget);
  ColorPart = new TColorButton(QString::fromUtf8(kColorCaption), this);
  ColorPart->SetColor(initial.Color);
  ColorPart->setMinimumSize(kColorButtonSize);
  // The colour button never becomes the default button when it has focus, so Enter still goes to
  // the button box.
  ColorPart->setAutoDefault(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(ColorPart);
  colorRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FontPart);
  layout->addLayout(colorRow);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Reads the dialog's current state whether or not it was accepted; the caller checks the exec
// result.
TFontChoice TFontColorDialog::Choice() const { return TFontChoice{FontPart->currentFont(), ColorPart->Color()}; }

TDialogs& Dialogs() { return *Current(); }

std::unique_ptr<TDialogs> SetDialogs(std::unique_ptr<TDialogs> dialogs) {
  // Returns the replaced dialogs so that a caller can restore them later.
  std::swap(Current(), dialogs);
  return dialogs;
}

// Starts from the program's default font and the palette's window text colour.
TFontDialog::TFontDialog() : Font{DefaultFont(), QApplication::palette().color(QPalette::WindowText)} {}

bool TFontDialog::Execute(QWidget* parent, const TFontChoice& current) {
  // Goes through Dialogs(), so a replacement set by SetDialogs answers in place of the real
  // dialog.
  const auto chosen = Dialogs().PickFont(parent, current);
  if (chosen) Font = *chosen;
  return chosen.has_value();
}

}  // namespace vl
