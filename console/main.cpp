#include <windows.h>

#include <cstdio>
#include <string>

#include "headless/CommandLine.h"
#include "osutils/DynamicLibrary.h"

namespace {

// Starts codbarras.exe from this program's own folder with the same command line, and leaves
// it running: "codbarras" typed in a console opens the window, as a double click does.
int openWindow() {
    std::wstring self(MAX_PATH, L'\0');
    DWORD length;
    while ((length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) ==
           self.size()) {
        self.resize(self.size() * 2);
    }
    if (length == 0) {
        std::fprintf(stderr, "codbarras: the program's own file cannot be found (error %lu)\n",
                     ::GetLastError());
        return 1;
    }
    self.resize(length);
    const std::wstring window = self.substr(0, self.find_last_of(L'\\') + 1) + L"codbarras.exe";
    std::wstring commandLine = ::GetCommandLineW();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(window.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        std::fprintf(stderr, "codbarras: codbarras.exe cannot be started (error %lu)\n",
                     ::GetLastError());
        return 1;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is loaded: no library ever comes from the current directory or PATH.
    if (!codbarras::restrictLibrarySearch()) {
        std::fprintf(stderr, "codbarras: the library search cannot be restricted (error %lu)\n",
                     ::GetLastError());
        return 1;
    }
    // No window toolkit's options here: the window is codbarras.exe's own.
    if (const auto exitCode = codbarras::runFromCommandLine(argc, argv, {})) {
        return *exitCode;
    }
    return openWindow();
}
