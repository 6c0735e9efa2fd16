/*
 * Makes a plain Enter or Return a click() and leaves the other keys to QPushButton.
 */
#include "app/Button.h"

#include <QKeyEvent>

namespace codbarras {

void Button::keyPressEvent(QKeyEvent* event) {
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which does not count here.
    const bool modified =
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) != 0;
    if (enterKey && !modified) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace codbarras
