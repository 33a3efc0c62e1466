// The output window.
#include "app/UntSaida.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace vl {
namespace {

constexpr char kCaption[] = "Versalume - projeção";

}  // namespace

TFrmSaida::TFrmSaida() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QString::fromUtf8(kCaption));
  // The cursor is hidden, the window takes no focus and shows without activating, so the
  // operator's window keeps the keyboard.
  setCursor(Qt::BlankCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  View = new TSlideView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(View);
}

void TFrmSaida::StartService(QScreen* screen) {
  // FRunning is set before showing, so from then on a request to close only blanks the slide.
  FRunning = true;
  setScreen(screen);
  setGeometry(screen->geometry());
  // The slide is laid out at the screen's own size.
  View->SetDesignSize(screen->geometry().size());
  showFullScreen();
}

void TFrmSaida::EndService() {
  FRunning = false;
  hide();
}

void TFrmSaida::closeEvent(QCloseEvent* event) {
  // Once the service has ended, closing works as usual.
  if (!FRunning) return QWidget::closeEvent(event);
  event->ignore();
  View->SetBlank(TBlank::bkBlack);
}

}  // namespace vl
