#include "win/WindowBlock.h"

#include <system_error>

namespace codbarras::win {

namespace {

HWND blocked = nullptr;

bool isClientInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST && message != WM_SYSKEYDOWN &&
            message != WM_SYSKEYUP && message != WM_SYSCHAR && message != WM_SYSDEADCHAR) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

}  // namespace

WindowBlock::WindowBlock(HWND window) {
    blocked = window;
    inputHook_ = SetWindowsHookExW(WH_GETMESSAGE, takenFromQueue, nullptr, GetCurrentThreadId());
    boxHook_ = SetWindowsHookExW(WH_CBT, windowEvent, nullptr, GetCurrentThreadId());
    if (inputHook_ == nullptr || boxHook_ == nullptr) {
        const auto error = static_cast<int>(GetLastError());
        release();
        throw std::system_error(error, std::system_category(), "SetWindowsHookEx");
    }
}

WindowBlock::~WindowBlock() {
    release();
}

void WindowBlock::release() noexcept {
    if (inputHook_ != nullptr) {
        UnhookWindowsHookEx(inputHook_);
        inputHook_ = nullptr;
    }
    if (boxHook_ != nullptr) {
        UnhookWindowsHookEx(boxHook_);
        boxHook_ = nullptr;
    }
    blocked = nullptr;
}

// Keys (but the system keys: Alt+F4, Alt+Space) and client-area mouse messages of the window
// and its button become WM_NULL. Clicks on the title bar and the frame pass.
LRESULT CALLBACK WindowBlock::takenFromQueue(int code, WPARAM removal, LPARAM message) {
    if (code == HC_ACTION && removal == PM_REMOVE) {
        auto* taken = reinterpret_cast<MSG*>(message);
        if (blocked != nullptr && taken->hwnd != nullptr &&
            (taken->hwnd == blocked || IsChild(blocked, taken->hwnd)) &&
            isClientInput(taken->message)) {
            taken->message = WM_NULL;
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

// A modal box of the system disables its owner as it opens; the window is enabled again as
// the box is activated, so its close requests still reach it. Its input stays blocked.
LRESULT CALLBACK WindowBlock::windowEvent(int code, WPARAM window, LPARAM details) {
    if (code == HCBT_ACTIVATE && blocked != nullptr) {
        const auto activated = reinterpret_cast<HWND>(window);
        if (GetWindow(activated, GW_OWNER) == blocked && !IsWindowEnabled(blocked)) {
            EnableWindow(blocked, TRUE);
        }
    }
    return CallNextHookEx(nullptr, code, window, details);
}

}  // namespace codbarras::win
