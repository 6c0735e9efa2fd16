/*
 * Filters the whole application's events for as long as the object lives, closing one window to
 * input while dialogs stay usable. Input for that window is swallowed, a Quit event becomes its
 * close(), and its activation brings a visible dialog forward.
 */
#include "app/WindowBlock.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace codbarras {

WindowBlock::WindowBlock(QWidget& window) : window_(window) {
    qApp->installEventFilter(this);
}

WindowBlock::~WindowBlock() {
    qApp->removeEventFilter(this);
}

bool WindowBlock::belongsToWindow(QObject* watched) const {
    if (auto* widget = qobject_cast<QWidget*>(watched)) {
        // A dialog is a window of its own even when the main window is its parent, so its input
        // passes.
        return widget->window() == &window_;
    }
    // The window system's events reach the window's QWindow before its widgets.
    return watched != nullptr && watched == window_.windowHandle();
}

void WindowBlock::activateBoxInFront() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(widget);
        if (box != nullptr && box->isVisible()) {
            // After the activation at hand is through, or the window manager would undo it.
            QTimer::singleShot(0, box, [box = QPointer<QDialog>(box)] {
                // The box may have been hidden or destroyed before the timer fires.
                if (box != nullptr && box->isVisible()) {
                    box->raise();
                    box->activateWindow();
                }
            });
            return;
        }
    }
}

bool WindowBlock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) {
        window_.close();
        // Swallowed, or QApplication would quit at once, in the middle of the press.
        return true;
    }
    if (event->isInputEvent() && belongsToWindow(watched)) {
        return true;
    }
    if (event->type() == QEvent::WindowActivate && watched == &window_) {
        activateBoxInFront();
    }
    return false;
}

}  // namespace codbarras
