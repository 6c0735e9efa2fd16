#pragma once

#include <QString>

#include <exception>
#include <functional>

class QMessageBox;

namespace codbarras {

// Every box the program shows passes through here. A test installs an observer, which sees
// the finished box just before it opens and can read it and queue the keys that answer it.
using MessageBoxObserver = std::function<void(QMessageBox&)>;
void setMessageBoxObserver(MessageBoxObserver observer);

// A modal box: the application title as caption, no icon, one button "&Ok" that Enter, Esc,
// O and Alt+O press. Returns when the operator has closed it.
void showMessage(const QString& text);

// The box of a failure: the stop icon, the application title as caption, one OK button and
// the message after the full-stop rule.
void showErrorBox(const QString& message);

// Adds a full stop unless the message is empty or ends in a character of code 46 (".") or
// lower, such as a blank, "!", ")", "," or a line break.
QString withFullStop(QString message);

// The text of a failure caught at the edge of an event handler.
QString messageOf(const std::exception_ptr& failure);

// Runs an event handler; a failure that leaves it is shown in the error box, so the
// window stays usable and nothing escapes into the event loop.
void runShowingErrors(const std::function<void()>& handler);

}  // namespace codbarras
