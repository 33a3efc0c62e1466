// Font loading and the height conventions of the windows.
#include "app/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace vl {
namespace {

constexpr char kTahoma[] = "Tahoma";
constexpr char kDisplayStandIn[] = "C059";
constexpr char kSerifFallback[] = "serif";
// dpkg's file list of the package that ships tahoma.ttf.
constexpr const char* kWineFontLists[] = {"/var/lib/dpkg/info/fonts-wine.list", "/var/lib/dpkg/info/fonts-wine:all.list"};
constexpr int kDefaultCharHeight = 11;  // 8 pt at 96 dpi
// The size at which FontWithCellHeight measures a face, large enough that rounded metrics barely
// skew the scale.
constexpr double kProbePixels = 100.0;
constexpr char kAccentedCapitals[] = "ÊÁÂÍÓÚ";

// Set by LoadProgramFonts when either file loads and read by TahomaFamily; false until then.
bool gTahomaLoaded = false;

}  // namespace

void LoadProgramFonts() {
  static bool done = false;
  if (done) return;
  // Set before the search, so later calls return even when no file was found.
  done = true;
  for (const char* list : kWineFontLists) {
    QFile file(QString::fromLatin1(list));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    QTextStream in(&file);
    while (!in.atEnd()) {
      const QString path = in.readLine().trimmed();
      // Both the regular and the bold file are loaded; either one succeeding is enough to use the
      // family.
      if (path.endsWith(QLatin1String("/tahoma.ttf")) || path.endsWith(QLatin1String("/tahomabd.ttf"))) {
        if (QFontDatabase::addApplicationFont(path) >= 0) gTahomaLoaded = true;
      }
    }
  }
}

QString TahomaFamily() {
  return gTahomaLoaded ? QString::fromLatin1(kTahoma) : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString DisplayFamily() {
  // Checked once; later calls return the same family.
  static const QString family = QFontDatabase::hasFamily(QString::fromLatin1(kDisplayStandIn))
                                    ? QString::fromLatin1(kDisplayStandIn)
                                    : QString::fromLatin1(kSerifFallback);
  return family;
}

QFont FontWithCharHeight(const QString& family, int pixels) {
  QFont f(family);
  f.setPixelSize(pixels);
  return f;
}

// Measures the cell at the probe size and scales linearly: for 20 pixels and a probe cell of 125,
// the pixel size is lround(20 * 100 / 125) = 16, never less than 1.
QFont FontWithCellHeight(const QString& family, int pixels) {
  QFont probe(family);
  probe.setPixelSize(static_cast<int>(kProbePixels));
  const double cell = CellAscent(probe) + QFontMetricsF(probe).descent();
  QFont f(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * kProbePixels / cell))));
  return f;
}

int CellAscent(const QFont& font) {
  const QFontMetrics fm(font);
  // The bounding rectangle's top lies above the baseline and so is negative; its negation is
  // compared with the declared ascent.
  return std::max(fm.ascent(), -fm.boundingRect(QString::fromUtf8(kAccentedCapitals)).top());
}

QFont DefaultFont() { return FontWithCharHeight(TahomaFamily(), kDefaultCharHeight); }

}  // namespace vl
