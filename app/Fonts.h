// The program's type faces: Tahoma from the system's Wine fonts (not indexed
// by fontconfig, so loaded by file), a sans fallback, and the stand-in for the
// large display face of the verse memos.
#pragma once

#include <QFont>
#include <QString>

namespace vl {

// Loads Tahoma once (needs the GUI application); later calls do nothing.
void LoadProgramFonts();
// "Tahoma" when it could be loaded, else the system's sans face.
QString TahomaFamily();
// The face standing in for the display face "Elephant", which is not installed.
QString DisplayFamily();

// A font whose character (em) height is `pixels`, as a negative font height.
QFont FontWithCharHeight(const QString& family, int pixels);
// A font whose cell (ascent + descent, accents included) is `pixels` high, as
// a positive height.
QFont FontWithCellHeight(const QString& family, int pixels);
// How far above the baseline a line of `font` reaches: its ascent, or more
// where the face draws accented capitals above the ascent it declares.
int CellAscent(const QFont& font);
// Tahoma 8 pt at 96 dpi: the windows' default font.
QFont DefaultFont();

}  // namespace vl
