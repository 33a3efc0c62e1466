// The console's output: a frameless window covering the projection screen,
// nothing on it but the live slide (no button, panel or title bar).
#pragma once

#include <QWidget>

#include "app/SlideView.h"

class QScreen;

namespace vl {

// Invariant: while the service runs, the window covers its screen; asked to
// close (a window manager's key), it goes black instead, so the
// congregation never sees the desktop. EndService hides it.
class TFrmSaida : public QWidget {
  Q_OBJECT

 public:
  TFrmSaida();
  TSlideView* View;

  // Covers `screen` with the output.
  void StartService(QScreen* screen);
  void EndService();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool FRunning = false;
};

}  // namespace vl
