/*
 * Keeps a depth of nested work and shows the wait cursor while it is above zero. Only the steps
 * from 0 to 1 and back to 0 refresh the pointer, so begins and ends must pair up. Windows ask
 * setFor when they get WM_SETCURSOR.
 */
#include "win/WaitCursor.h"

namespace codbarras::win {

namespace {

int depth = 0;

}  // namespace

void WaitCursor::busyBegin() {
    if (depth++ == 0) {
        refreshUnderPointer();
    }
}

void WaitCursor::busyEnd() noexcept {
    if (--depth == 0) {
        refreshUnderPointer();
    }
}

bool WaitCursor::shown() {
    return depth > 0;
}

bool WaitCursor::setFor(LPARAM hitTestAndMessage) {
    // The low word is the hit test; borders and captions keep their own cursors.
    if (depth == 0 || LOWORD(hitTestAndMessage) != HTCLIENT) {
        return false;
    }
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

// The window under the pointer, if it is one of this thread's, is asked for its cursor now.
void WaitCursor::refreshUnderPointer() noexcept {
    POINT pointer;
    if (!GetCursorPos(&pointer)) {
        return;
    }
    HWND under = WindowFromPoint(pointer);
    if (under == nullptr || GetWindowThreadProcessId(under, nullptr) != GetCurrentThreadId()) {
        return;
    }
    // Repeats what the system does on a mouse move: hit test first, then WM_SETCURSOR with its
    // result.
    const LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(pointer.x, pointer.y));
    SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

}  // namespace codbarras::win
