#include "WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace codbarras {

void WaitCursor::busyBegin() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void WaitCursor::busyEnd() noexcept {
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace codbarras
