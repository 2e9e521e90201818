#pragma once
// Where the program's windows open.
class QWidget;

namespace velkora::ui {

// Places a window in the middle of the usable area of its screen. Qt would
// centre a window over its owner, wherever the user has moved that; and its
// own placement of a window without an owner allows for a guessed title bar.
// The window manager adds its frame around the window placed here.
void CentreOnScreen(QWidget* window);

}  // namespace velkora::ui
