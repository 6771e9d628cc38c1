#pragma once
// The fixed-size windows are laid out in pixel rectangles drawn for a small
// dialog font. A Linux desktop's font is larger, and a rectangle that held its
// text at the small font clips it there. FitToFont grows such a window as a
// whole: every child rectangle and the window itself are scaled by the
// smallest factors (across and down) that give every text its room, so the
// drawn proportions stay and nothing is cut off. At a font no larger than
// the drawing's, nothing changes.
#include <QSize>

class QWidget;

// Whether a fixed-size dialog offers the title bar's close box (and the
// system menu): the entry editor is ended by its own buttons only.
enum class CloseBox { Offered, Left };

// The window flags and the drawn fixed size every dialog here has.
void MakeFixedDialog(QWidget* dialog, int width, int height, CloseBox close_box = CloseBox::Offered);

// Scales the children's geometry and the window's fixed size. Call once,
// after every child exists and before the window is shown.
void FitToFont(QWidget* window);

// The room a control needs to show all of its own text at its current font;
// an empty size for controls whose text is not fixed by the window.
QSize TextRoom(const QWidget* control);
