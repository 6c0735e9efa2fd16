#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace codbarras {
class PressProgress;
}  // namespace codbarras

namespace codbarras::win {

class MessageLoopWaiter;
class ProgressBox;

// The progress box of the Win32 window: it shows what the press's progress model says (see
// fill/PressProgress.h), brought up to date by a timer while the press runs. Its "Cancelar" (a
// click, Space or Esc; not Enter) stops the run at its next wait or row; its own close button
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

    HWND window_;
    const PressProgress& model_;
    MessageLoopWaiter& waiter_;
    std::chrono::steady_clock::time_point started_;
    UINT_PTR timer_ = 0;
    std::unique_ptr<ProgressBox> box_;
};

}  // namespace codbarras::win
