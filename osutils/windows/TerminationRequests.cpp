#include "osutils/TerminationRequests.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace codbarras {

namespace {

std::atomic<bool> requested{false};
// Made once and kept for the life of the process: the console's handler thread may still
// wait on `finished` when the object goes.
HANDLE wakeUpEvent = nullptr;
HANDLE finishedEvent = nullptr;

// Runs on a thread of its own that the console starts. Ctrl+C and Ctrl+Break are answered
// here; for the console window closing, logging off or shutting down, the system ends the
// process when the handler returns, so it waits (within the system's few seconds) for the
// run to stop between rows.
BOOL WINAPI onControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            requested = true;
            ::SetEvent(wakeUpEvent);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            requested = true;
            ::SetEvent(wakeUpEvent);
            ::WaitForSingleObject(finishedEvent, 4000);
            return TRUE;
        default:
            return FALSE;
    }
}

HANDLE madeEvent() {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEventW");
    }
    return event;
}

}  // namespace

TerminationRequests::TerminationRequests() {
    if (wakeUpEvent == nullptr) {
        wakeUpEvent = madeEvent();
        finishedEvent = madeEvent();
    }
    requested = false;
    ::ResetEvent(wakeUpEvent);
    ::ResetEvent(finishedEvent);
    if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

TerminationRequests::~TerminationRequests() {
    ::SetConsoleCtrlHandler(onControl, FALSE);
    ::SetEvent(finishedEvent);
}

bool TerminationRequests::received() const noexcept {
    return requested;
}

WakeUp TerminationRequests::wakeUp() const noexcept {
    return reinterpret_cast<WakeUp>(wakeUpEvent);
}

}  // namespace codbarras
