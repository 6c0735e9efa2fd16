// In this order: Windows Sockets before the rest of the system's headers.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "db/BusyIndicator.h"
#include "win/MainWindow.h"
#include "win/MessageLoop.h"
#include "win/WaitCursor.h"
#include "win/WindowsText.h"

namespace {

// Windows Sockets for the waits on the server, for the life of the program.
class Sockets {
public:
    Sockets() : started_(WSAStartup(MAKEWORD(2, 2), &data_) == 0) {}
    ~Sockets() {
        if (started_) {
            WSACleanup();
        }
    }
    Sockets(const Sockets&) = delete;
    Sockets& operator=(const Sockets&) = delete;

private:
    WSADATA data_{};
    bool started_;
};

}  // namespace

// The desktop program: the main window, shown until it is closed. Start-up reads no file,
// connects nowhere and does not load the client library. The exit code is 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const Sockets sockets;
    static codbarras::win::WaitCursor waitCursor;
    codbarras::setBusyIndicator(&waitCursor);
    try {
        codbarras::win::MainWindow window;
        codbarras::win::setQuitTarget(window.handle());
        window.show(showCommand);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            codbarras::win::dispatch(message);
        }
        codbarras::win::setQuitTarget(nullptr);
    } catch (const std::exception& failure) {
        MessageBoxW(nullptr, codbarras::win::wideFromBytes(failure.what()).c_str(),
                    codbarras::win::applicationTitle().c_str(), MB_OK | MB_ICONSTOP);
        return 1;
    }
    return 0;
}
