#pragma once

#include <windows.h>

namespace codbarras::win {

// The one message loop of the program, entered from several places on the one thread: the
// main loop, the boxes' own loops, and the waits on the server during a press.

// How an open box takes its keys: through the dialog manager (Tab, Enter, Esc, access keys).
// A box where Enter must not press the focused button (the progress box, whose only button
// is Cancelar) says so.
void addOpenBox(HWND box, bool enterPressesButton);
void removeOpenBox(HWND box);
// The box opened last that is still open, or nullptr.
HWND boxInFront();

// Where WM_QUIT goes when a loop other than the main one meets it: the main window, as a close
// request (set by the main window; the message loop itself knows no window).
void setQuitTarget(HWND window);

// Hands one message to the box it belongs to, or to its window.
void dispatch(MSG& message);

// Waits for the next message and handles it; a WM_QUIT becomes a close request of the quit
// target. For the loop of a box.
void handleNextMessage();

// Handles every message that is waiting now, without blocking. A WM_QUIT met here becomes a
// close request of the quit target.
void handlePendingMessages();

}  // namespace codbarras::win
