// Which screen each window opens on, and opening a window maximized there
// with its frame inside the screen (a window manager's frame included).
#pragma once

class QScreen;
class QWidget;

namespace vl {

// The screen a window is on; the primary screen for one not shown yet.
QScreen* ScreenOf(const QWidget* window);
// Where the projection goes: with more than one screen, the first screen
// that is not `operatorWindow`'s; else that window's own screen.
QScreen* ProjectionScreen(const QWidget* operatorWindow);
// Puts `window` on `screen` and asks for it maximized, so the next show()
// maps it maximized there: the window system fits frame and title bar.
void PrepareMaximized(QWidget* window, QScreen* screen);

}  // namespace vl
