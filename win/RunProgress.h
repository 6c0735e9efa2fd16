#pragma once

#include <windows.h>

#include "fill/PressProgress.h"

namespace codbarras::win {

class MessageLoopWaiter;

// The progress box of the Win32 window: it shows what the press's progress model says, when it
// says (fill/PressProgress.h), brought up to date by a timer while the press runs. Its "Cancelar"
// (a click, Space or Esc; not Enter) stops the run at its next wait or row; its own close button
// asks the main window to close. The box goes with this object, before the closing box or the
// error box opens. One at a time.
class RunProgress final {
public:
    RunProgress(HWND window, const PressProgress& model, MessageLoopWaiter& waiter);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

private:
    static void CALLBACK timerFired(HWND, UINT, UINT_PTR, DWORD);
    void refresh();

    MessageLoopWaiter& waiter_;
    ProgressBoxKeeper keeper_;
    UINT_PTR timer_ = 0;
};

}  // namespace codbarras::win
