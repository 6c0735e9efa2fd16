#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/Process.h"

namespace codbarras::testing {

class XSession;

// A way the system asks a program's window to close.
enum class CloseRequest {
    TitleBarButton,  // the window manager's close request, as its title bar's button makes it
    AltF4,           // Alt+F4 on the main window, through the window manager
    Terminate,       // the desktop's "End process": SIGTERM
    CloseMessage,    // WM_CLOSE posted by another program
    EndOfSession,    // the session ends: WM_QUERYENDSESSION, then WM_ENDSESSION
};
const char* nameOf(CloseRequest request);

// The program's window as the window cases of both systems drive it, on a private X server
// with openbox: the Qt window (x11/QtWindow.cpp) or the Win32 window under Wine
// (wine/Win32Window.cpp). Each test executable links one of the two, so a behaviour is
// written once and checked on both systems.
class WindowUnderTest {
public:
    // Starts what the windows need for a suite: the X server, the window manager and, for
    // Wine, its server. Answers why it cannot, for the suite to skip.
    static std::optional<std::string> startDesktop();
    static void stopDesktop();
    static XSession& desktop();

    // The close requests this system sends to a program's window.
    static std::vector<CloseRequest> closeRequests();
    // Whether a test can read the texts of the program's boxes (the probe reads the Win32
    // ones; the Qt ones are drawn, not held by the X server).
    static bool readsBoxTexts();
    // How often a test looks again: each look under Wine starts a Windows program.
    static std::chrono::milliseconds poll();

    // Starts the program in `directory` and waits for its main window.
    explicit WindowUnderTest(const std::filesystem::path& directory);
    ~WindowUnderTest();
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    // Its main window as an X window id; empty when it did not show.
    const std::string& mainWindow() const { return window_; }
    Process& process() { return *program_; }

    // A click on "Ok".
    void pressOk();
    // The program's boxes that are up besides its main window (the progress box, a message
    // box), as X window ids.
    std::vector<std::string> boxes();
    // The texts of the box that is up, in order (readsBoxTexts); empty when none is.
    std::vector<std::string> boxTexts();
    // Activates a box and types keys into it.
    void typeInto(const std::string& box, const std::string& keys);
    // Sends the request and answers when the program had it.
    std::chrono::steady_clock::time_point request(CloseRequest request);

private:
    // The requests only this system sends.
    std::chrono::steady_clock::time_point requestOfTheSystem(CloseRequest request);

    std::unique_ptr<Process> program_;
    std::string window_;
};

}  // namespace codbarras::testing
