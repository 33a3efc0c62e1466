// Draws the main window's picture (1200 x 800, baseline JPEG): a dawn sky over
// hills with an open book and light rising from it, and the program's name.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
// The JPEG quality, on the writer's 0–100 scale.
constexpr int kQuality = 92;

// A vertical gradient runs from night blue at the top to warm light at the bottom. A radial glow
// and the rays both centre on (600, 560), just above the book's spine.
void DrawSky(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(18, 32, 84));
  sky.setColorAt(0.45, QColor(96, 120, 190));
  sky.setColorAt(0.75, QColor(250, 190, 120));
  sky.setColorAt(1.0, QColor(255, 228, 170));
  p.fillRect(0, 0, kWidth, kHeight, sky);
  QRadialGradient sun(QPointF(600, 560), 420);
  sun.setColorAt(0.0, QColor(255, 250, 220, 240));
  sun.setColorAt(0.25, QColor(255, 220, 150, 140));
  sun.setColorAt(1.0, QColor(255, 200, 120, 0));
  p.fillRect(0, 0, kWidth, kHeight, sun);
  // Rays spreading from the book.
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 18; ++i) {
    // a runs from 0.05π (i = 0) to 0.95π (i = 17). The minus signs send small angles to the upper
    // left and angles past π/2 to the upper right. Each ray is a 0.04 rad wedge of faint light;
    // where rays overlap, they look brighter.
    const double a = M_PI * (0.05 + 0.9 * i / 17.0);
    QPainterPath ray;
    ray.moveTo(600, 560);
    ray.lineTo(600 - 900 * std::cos(a - 0.02), 560 - 900 * std::sin(a - 0.02));
    ray.lineTo(600 - 900 * std::cos(a + 0.02), 560 - 900 * std::sin(a + 0.02));
    ray.closeSubpath();
    p.fillPath(ray, QColor(255, 245, 210, 38));
  }
}

void DrawHills(QPainter& p) {
  const QColor colours[] = {QColor(70, 110, 80), QColor(46, 86, 60), QColor(30, 62, 44)};
  // Three layers are drawn back to front. Each is 50 px lower and darker (base 640, 690, 740), so
  // the nearer hills cover the farther ones.
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hill;
    const double base = 640 + layer * 50;
    hill.moveTo(0, kHeight);
    // A point every 10 px (121 points) traces two summed sine waves. The layer number shifts their
    // phase and period so the ridges differ.
    for (int x = 0; x <= kWidth; x += 10)
      hill.lineTo(x, base - 40 * std::sin(x / (170.0 + 60 * layer) + layer * 1.7) - 20 * std::sin(x / 61.0 + layer));
    hill.lineTo(kWidth, kHeight);
    hill.closeSubpath();
    p.fillPath(hill, colours[layer]);
  }
}

void DrawBook(QPainter& p) {
  p.setPen(QPen(QColor(90, 50, 20), 3));
  // side −1 draws the left page and +1 mirrors it to the right. Both meet at the spine, x = 600,
  // from y 600 to 705.
  for (int side : {-1, 1}) {
    QPainterPath page;
    page.moveTo(600, 600);
    page.cubicTo(600 + side * 80, 560, 600 + side * 190, 575, 600 + side * 260, 590);
    page.lineTo(600 + side * 250, 690);
    page.cubicTo(600 + side * 180, 675, 600 + side * 80, 665, 600, 705);
    page.closeSubpath();
    p.fillPath(page, QColor(252, 246, 228));
    p.drawPath(page);
    p.setPen(QPen(QColor(150, 130, 100), 2));
    for (int line = 0; line < 6; ++line) {
      const double y = 610 + line * 13;
      p.drawLine(QPointF(600 + side * 30, y + 2), QPointF(600 + side * 220, y - 4 + line));
    }
    // The outline pen comes back after the thinner pen used for the ruled lines, so the second
    // page is outlined alike.
    p.setPen(QPen(QColor(90, 50, 20), 3));
  }
}

void DrawTitle(QPainter& p) {
  QFont title(QStringLiteral("serif"));
  title.setPixelSize(120);
  title.setBold(true);
  p.setFont(title);
  // A translucent copy offset 4 px right and down is drawn first, as a shadow under the title.
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(QRect(4, 124, kWidth, 160), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Versalume"));
  // The cream pen stays set for the subtitle below.
  p.setPen(QColor(255, 248, 225));
  p.drawText(QRect(0, 120, kWidth, 160), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Versalume"));
  QFont sub(QStringLiteral("serif"));
  sub.setPixelSize(34);
  sub.setItalic(true);
  p.setFont(sub);
  p.drawText(QRect(0, 280, kWidth, 50), Qt::AlignHCenter | Qt::AlignVCenter,
             QString::fromUtf8("Lâmpada para os meus pés é a tua palavra"));
}

}  // namespace

int main(int argc, char** argv) {
  // QGuiApplication is needed before painting text, so that fonts are available.
  QGuiApplication app(argc, argv);
  // Exit code 2 means wrong arguments; code 1 means the file could not be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
    return 2;
  }
  // No alpha channel; the sky fills every pixel.
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawSky(p);
  DrawHills(p);
  DrawBook(p);
  DrawTitle(p);
  // Painting is ended before the image is handed to the writer.
  p.end();
  QImageWriter writer(QString::fromLocal8Bit(argv[1]), "jpeg");
  writer.setQuality(kQuality);
  // Optimized and progressive writing are both off, which keeps the file baseline.
  writer.setOptimizedWrite(false);
  writer.setProgressiveScanWrite(false);
  if (!writer.write(image)) {
    std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
