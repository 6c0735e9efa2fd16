// In this order: Windows Sockets before the rest of the system's headers.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "db/BusyIndicator.h"
#include "headless/CommandLine.h"
#include "osutils/Console.h"
#include "osutils/DynamicLibrary.h"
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

// The command line as the C runtime gives a console program its argv: each argument in the
// ANSI code page.
class Arguments {
public:
    Arguments() {
        int count = 0;
        if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
            for (int i = 0; i < count; ++i) {
                const int size =
                    WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
                std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
                if (size > 0) {
                    WideCharToMultiByte(CP_ACP, 0, wide[i], -1, text.data(), size, nullptr,
                                        nullptr);
                }
                text.resize(text.size() - 1);
                texts_.push_back(std::move(text));
            }
            LocalFree(wide);
        }
        for (std::string& text : texts_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }
    int count() const { return static_cast<int>(texts_.size()); }
    char** values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace

// The desktop program: the main window, shown until it is closed. Start-up reads no file,
// connects nowhere and does not load the client library. The exit code is 0.
// With one of the console companion's options it runs as codbarras.com does, without a
// window: the same lines (to the console it was started from, if any, or where they were
// redirected) and the same exit codes, for a scheduled task pointed at this program.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    // Before anything is loaded: no library ever comes from the current directory or PATH.
    const bool restricted = codbarras::restrictLibrarySearch();
    const DWORD restrictError = restricted ? 0 : GetLastError();
    Arguments arguments;
    const bool headless =
        codbarras::parseCommandLine(
            std::vector<std::string_view>(arguments.values() + std::min(arguments.count(), 1),
                                          arguments.values() + arguments.count()))
            .action != codbarras::CommandLineRequest::Action::Desktop;
    if (headless) {
        codbarras::attachParentConsole();
    }
    if (!restricted) {
        const std::string problem = "codbarras: the library search cannot be restricted (error " +
                                    std::to_string(restrictError) + ")\n";
        if (headless) {
            codbarras::writeError(problem);
        } else {
            MessageBoxW(nullptr, codbarras::win::wideFromBytes(problem).c_str(),
                        codbarras::win::applicationTitle().c_str(), MB_OK | MB_ICONSTOP);
        }
        return 1;
    }
    if (headless) {
        // No window toolkit's options: the window is this program's own.
        return *codbarras::runFromCommandLine(arguments.count(), arguments.values(), {});
    }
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
