// The real dialogs and the dialog components.
#include "app/Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>

#include "app/Fonts.h"

namespace vl {
namespace {

// Platforms where no one can answer a dialog: a dialog there is cancelled
// at once and a message box is not waited for.
constexpr const char* kHeadlessPlatforms[] = {"offscreen", "minimal"};

bool Headless() {
  const QString platform = QGuiApplication::platformName();
  for (const char* headless : kHeadlessPlatforms)
    if (platform == QLatin1String(headless)) return true;
  return false;
}

class TQtDialogs final : public TDialogs {
 public:
  std::optional<QColor> PickColor(QWidget* parent, QColor initial, bool /*expanded: always shown*/,
                                  std::vector<QColor>& customColors) override {
    if (Headless()) return std::nullopt;
    // Qt keeps one custom-colour list per process; load ours into it around the dialog.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
      QColorDialog::setCustomColor(i, i < static_cast<int>(customColors.size()) ? customColors[static_cast<std::size_t>(i)]
                                                                                  : QColor(Qt::white));
    QColorDialog dlg(initial, parent);
    dlg.setOption(QColorDialog::DontUseNativeDialog);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    customColors.clear();
    for (int i = 0; i < QColorDialog::customCount(); ++i) customColors.push_back(QColorDialog::customColor(i));
    return dlg.selectedColor();
  }

  std::optional<TFontChoice> PickFont(QWidget* parent, const TFontChoice& initial) override {
    if (Headless()) return std::nullopt;
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial.Font, parent, QString(), QFontDialog::DontUseNativeDialog);
    if (!ok) return std::nullopt;
    return TFontChoice{font, initial.Color};
  }

  void ShowInformation(QWidget* parent, const QString& title, const QString& text) override {
    if (!Headless()) QMessageBox::information(parent, title, text);
  }

  void ShowError(QWidget* parent, const QString& title, const QString& text) override {
    if (!Headless()) QMessageBox::critical(parent, title, text);
  }
};

std::unique_ptr<TDialogs>& Current() {
  static std::unique_ptr<TDialogs> dialogs = std::make_unique<TQtDialogs>();
  return dialogs;
}

}  // namespace

TDialogs& Dialogs() { return *Current(); }

std::unique_ptr<TDialogs> SetDialogs(std::unique_ptr<TDialogs> dialogs) {
  std::swap(Current(), dialogs);
  return dialogs;
}

bool TColorDialog::Execute(QWidget* parent) {
  const auto chosen = Dialogs().PickColor(parent, Color, Expanded, CustomColors);
  if (chosen) Color = *chosen;
  return chosen.has_value();
}

TFontDialog::TFontDialog() : Font{DefaultFont(), QApplication::palette().color(QPalette::WindowText)} {}

bool TFontDialog::Execute(QWidget* parent) {
  const auto chosen = Dialogs().PickFont(parent, Font);
  if (chosen) Font = *chosen;
  return chosen.has_value();
}

}  // namespace vl
