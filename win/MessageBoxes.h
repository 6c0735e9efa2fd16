#pragma once

#include <windows.h>

#include <string>

namespace codbarras::win {

// A box with the application title as caption, no icon, the text in the system's message
// font and one button "&Ok", the default and the cancel button: Enter, Esc, O, Alt+O, a
// click on it or on the box's close button answer it. Centred on the screen's work area,
// owned by `owner`, which stays enabled (see win/WindowBlock.h). Returns when the box is
// answered, or closeOpenBoxes() ended it.
void showMessage(HWND owner, const std::wstring& text);

// The box of a failure: the system's message box with the stop icon, the application title
// as caption, its own OK button, and the message after the full-stop rule, its bytes shown
// as wideFromBytes gives them.
// `notice`, UTF-8, goes on a line of its own below the message.
void showErrorBox(HWND owner, const std::string& message, const std::string& notice = "");

// Ends every box of the program that is open, as if it were answered: a close request of the
// program.
void closeOpenBoxes();

}  // namespace codbarras::win
