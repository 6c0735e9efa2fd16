/*
 * Takes messages off the thread's queue and routes them through dispatch, which offers a message
 * to the open box it belongs to before the ordinary translation. A WM_QUIT taken here is turned
 * into a WM_CLOSE posted to the quit target, or dropped when none is set. The list of boxes and
 * the target have no lock, so all calls must come from the one window thread.
 */
#include "win/MessageLoop.h"

#include <algorithm>
#include <vector>

namespace codbarras::win {

namespace {

struct OpenBox {
    HWND box;
    bool enterPressesButton;
};

std::vector<OpenBox>& openBoxes() {
    static std::vector<OpenBox> boxes;
    return boxes;
}

HWND quitTarget = nullptr;

bool isEnter(const MSG& message) {
    return ((message.message == WM_KEYDOWN || message.message == WM_KEYUP) &&
            message.wParam == VK_RETURN) ||
           (message.message == WM_CHAR && message.wParam == L'\r');
}

}  // namespace

void addOpenBox(HWND box, bool enterPressesButton) {
    openBoxes().push_back({box, enterPressesButton});
}

void removeOpenBox(HWND box) {
    std::erase_if(openBoxes(), [&](const OpenBox& open) { return open.box == box; });
}

HWND boxInFront() {
    return openBoxes().empty() ? nullptr : openBoxes().back().box;
}

void setQuitTarget(HWND window) {
    quitTarget = window;
}

void dispatch(MSG& message) {
    for (const OpenBox& open : openBoxes()) {
        if (message.hwnd != open.box && !IsChild(open.box, message.hwnd)) {
            continue;
        }
        // Key down, character and key up are all swallowed, or the dialog manager would press the
        // button.
        if (!open.enterPressesButton && isEnter(message)) {
            return;
        }
        if (IsDialogMessageW(open.box, &message)) {
            return;
        }
        // The box was found but its dialog manager declined the message, so it goes on to its
        // window as usual.
        break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

namespace {

void quitMet() {
    if (quitTarget != nullptr) {
        PostMessageW(quitTarget, WM_CLOSE, 0, 0);
    }
}

}  // namespace

void handleNextMessage() {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // An error from GetMessageW is -1 and matches neither branch; the caller's loop simply comes
    // round again.
    if (got == 0) {
        quitMet();
    } else if (got > 0) {
        dispatch(message);
    }
}

void handlePendingMessages() {
    // Bounded, so messages that come back at once (a timer, a repaint) never hold the caller.
    MSG message;
    for (int handled = 0; handled < 200 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
         ++handled) {
        if (message.message == WM_QUIT) {
            quitMet();
            continue;
        }
        dispatch(message);
    }
}

}  // namespace codbarras::win
