/*
 * Counts nested busy periods, so that only the outermost pair touches Qt's stack of override
 * cursors.
 */
#include "app/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace codbarras {

void WaitCursor::busyBegin() {
    if (depth_++ == 0) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
}

void WaitCursor::busyEnd() noexcept {
    if (--depth_ == 0) {
        QGuiApplication::restoreOverrideCursor();
    }
}

}  // namespace codbarras
