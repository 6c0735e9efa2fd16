#include "osutils/TerminationRequests.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace codbarras {

namespace {

std::atomic<bool> requested{false};
// Made once and kept for the life of the process.
HANDLE wakeUpEvent = nullptr;

// The system ends the process as soon as a handler of the console closing returns, or 5 s
// after the request, with an exit code of its own.
constexpr DWORD kCloseHoldMilliseconds = 4500;

// Runs on a thread of its own that the console starts. Ctrl+C and Ctrl+Break are answered
// here. For the console window closing, logging off or shutting down, the handler holds the
// system's end of the process back for most of its few seconds: meanwhile the program stops,
// says its last word and returns from main, which ends the process with its own exit code.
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
            ::Sleep(kCloseHoldMilliseconds);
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
    }
    requested = false;
    ::ResetEvent(wakeUpEvent);
    if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

TerminationRequests::~TerminationRequests() {
    ::SetConsoleCtrlHandler(onControl, FALSE);
}

bool TerminationRequests::received() const noexcept {
    return requested;
}

WakeUp TerminationRequests::wakeUp() const noexcept {
    return reinterpret_cast<WakeUp>(wakeUpEvent);
}

void TerminationRequests::waitForRequest(int timeoutMs) const {
    if (::WaitForSingleObject(wakeUpEvent, static_cast<DWORD>(timeoutMs)) == WAIT_FAILED) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "WaitForSingleObject");
    }
}

}  // namespace codbarras
