#pragma once

#include <QString>

#include <functional>
#include <string>

#include "fill/FailureText.h"

class QMessageBox;

namespace codbarras {

// Every box the program shows passes through here. A test installs an observer, which sees
// the finished box just before it opens and can read it and queue the keys that answer it.
//
// The boxes are not modal in Qt's sense: Qt drops the close requests of a window that a modal
// window blocks, and the main window must stay closable while a box is up. Each box runs an
// event loop of its own until it is answered; the main window keeps input away from itself
// meanwhile (see app/WindowBlock.h).
using MessageBoxObserver = std::function<void(QMessageBox&)>;
void setMessageBoxObserver(MessageBoxObserver observer);

// A box with the application title as caption, no icon, one button "&Ok" that Enter, Esc,
// O and Alt+O press. Returns when the operator has closed it, or closeOpenBoxes() did.
void showMessage(const QString& text);

// The box of a failure: the stop icon, the application title as caption, one OK button and
// the message after the full-stop rule, its bytes shown as textFromBytes gives them.
// `notice`, UTF-8, goes on a line of its own below the message.
void showErrorBox(const std::string& message, const std::string& notice = "");

// Ends every box that is open, as if it were answered: a close request of the program.
void closeOpenBoxes();

}  // namespace codbarras
