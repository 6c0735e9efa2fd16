#pragma once

#include <windows.h>

namespace codbarras::win {

// While a press is busy (its run and its boxes), the keys and clicks given to the main window
// and its button are dropped, as a modal box in front would keep them away, whichever loop
// takes them from the queue (the waits on the server, a box's own loop, the system's message
// box). The window itself stays enabled, so its title bar, its close button, Alt+F4 and the
// system menu go on working: a close request is carried out at any moment. A system message
// box opened meanwhile leaves the window enabled too. One at a time.
class WindowBlock {
public:
    explicit WindowBlock(HWND window);  // throws std::system_error when a hook cannot be set
    ~WindowBlock();
    WindowBlock(const WindowBlock&) = delete;
    WindowBlock& operator=(const WindowBlock&) = delete;

private:
    void release() noexcept;
    static LRESULT CALLBACK takenFromQueue(int code, WPARAM removal, LPARAM message);
    static LRESULT CALLBACK windowEvent(int code, WPARAM window, LPARAM details);

    HHOOK inputHook_ = nullptr;
    HHOOK boxHook_ = nullptr;
};

}  // namespace codbarras::win
