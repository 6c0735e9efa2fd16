// A Windows console program for the window tests under Wine: it finds the program's windows
// and reports what the system holds of them (places, sizes, texts, focus, state), or sends
// them what another program or the session would send. Its output is UTF-8, one fact a line.
//
//   windowprobe main CAPTION        the main window and its button
//   windowprobe boxes TITLE         every visible box with that caption: its texts and icon
//   windowprobe frames TITLE        every visible box with that caption: its frame's styles
//   windowprobe close CAPTION       posts WM_CLOSE, as another program would
//   windowprobe endsession CAPTION  WM_QUERYENDSESSION, then WM_ENDSESSION, as at log-off
//
// Exit code 0, or 1 when no such window is found, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first conversion only measures and the second fills the buffer. The length is passed
// explicitly, so no terminator is counted: a single U+00E9 gives size 2. Empty text returns early
// because WideCharToMultiByte treats a length of 0 as an error.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

// The extra element is room for the terminator that GetWindowTextW writes. The resize then cuts
// the text to what was really copied: for "OK" the buffer has 3 elements and the result 2. A
// failed call copies 0 and gives an empty text.
std::wstring textOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// Names longer than 63 characters are cut to fit. The zeroed buffer makes a failed call read as an
// empty name.
std::wstring classOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

// Writes the four edges, not a size; the control lines of describeMain give width and height
// instead.
std::string rect(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
           " " + std::to_string(r.bottom);
}

// Carries the criteria into collect() and the matches back out through the LPARAM. It can live on
// the stack of topLevel() because EnumWindows returns only after the last callback.
struct Search {
    std::wstring caption;
    bool exact;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    const std::wstring text = textOf(window);
    // With exact set, "codbarras" matches only a window titled just that; without it, a longer
    // title containing the words matches too.
    const bool matches =
        search->exact ? text == search->caption : text.find(search->caption) != std::wstring::npos;
    if (IsWindowVisible(window) && matches) {
        search->found.push_back(window);
    }
    // TRUE keeps the enumeration going, so later matches are collected as well.
    return TRUE;
}

std::vector<HWND> topLevel(const std::wstring& caption, bool exact) {
    Search search{caption, exact, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK collectChild(HWND window, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(window);
    return TRUE;
}

// EnumChildWindows also descends into the children of children, and hidden windows are included;
// describeBox filters those out, describeMain does not.
std::vector<HWND> children(HWND window) {
    std::vector<HWND> found;
    EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Focus belongs to a thread's input state, so GetFocus would answer only for the probe itself.
// This asks the thread that owns the window, and gives null when the query fails or nothing there
// has the focus.
HWND focusOf(HWND window) {
    GUITHREADINFO info{};
    // The call fails unless the structure states its own size.
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

int describeMain(HWND window) {
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT client{};
    GetClientRect(window, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The point (0, 0) lies on the primary monitor, so the work area is that monitor's, wherever
    // the window is.
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    say("caption " + utf8(textOf(window)));
    say("outer " + rect(outer));
    // A client rectangle starts at (0, 0), so right and bottom are its width and height.
    say("client " + std::to_string(client.right) + " " + std::to_string(client.bottom));
    say("work " + rect(monitor.rcWork));
    say("dpi " + std::to_string(GetDpiForWindow(window)));
    // A word appears only when its bit or state is set. "minimize" and "maximize" mean the buttons
    // exist, "minimized" and "maximized" the present state.
    say(std::string("frame") + ((style & WS_THICKFRAME) ? " sizeable" : "") +
        ((style & WS_SYSMENU) ? " sysmenu" : "") + ((style & WS_MINIMIZEBOX) ? " minimize" : "") +
        ((style & WS_MAXIMIZEBOX) ? " maximize" : "") + (IsZoomed(window) ? " maximized" : "") +
        (IsIconic(window) ? " minimized" : ""));
    const HWND focus = focusOf(window);
    for (HWND child : children(window)) {
        RECT place{};
        GetWindowRect(child, &place);
        // Converts the rectangle's two corners from screen to client coordinates. With the client
        // area's origin at (100, 130), a child at (110, 150) to (190, 175) becomes (10, 20) to
        // (90, 45) and is reported as 10 20 80 25.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
        say("control " + utf8(classOf(child)) + " \"" + utf8(textOf(child)) + "\" " +
            std::to_string(place.left) + " " + std::to_string(place.top) + " " +
            std::to_string(place.right - place.left) + " " +
            std::to_string(place.bottom - place.top) +
            (IsWindowEnabled(child) ? " enabled" : " disabled") +
            (focus == child ? " focused" : ""));
    }
    return 0;
}

int describeBox(HWND box) {
    say("box " + utf8(classOf(box)) + (IsWindowEnabled(box) ? "" : " disabled"));
    const HWND focus = focusOf(box);
    for (HWND child : children(box)) {
        const std::wstring kind = classOf(child);
        const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        if (!IsWindowVisible(child)) {
            continue;
        }
        // The static type is a number in the low bits, not a flag, so it has to be masked and
        // compared whole. Class names are compared without case, as Windows itself does. The icon
        // test comes first, or an icon would be reported as a text.
        if (_wcsicmp(kind.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            say("icon");
        } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            say("text " + utf8(textOf(child)));
        } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
            // Button types are numbers too: BS_AUTOCHECKBOX (3) contains the bit of
            // BS_DEFPUSHBUTTON (1), so a plain bit test would call a check box the default button.
            const LONG_PTR type = style & BS_TYPEMASK;
            say("button " + utf8(textOf(child)) + (type == BS_DEFPUSHBUTTON ? " default" : "") +
                (focus == child ? " focused" : ""));
        }
    }
    return 0;
}

int describeFrame(HWND box) {
    const LONG_PTR style = GetWindowLongPtrW(box, GWL_STYLE);
    const LONG_PTR extended = GetWindowLongPtrW(box, GWL_EXSTYLE);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Both must be set, or a window
    // with a mere border would count as captioned.
    say(std::string("frame") + (((style & WS_CAPTION) == WS_CAPTION) ? " caption" : "") +
        ((style & WS_SYSMENU) ? " sysmenu" : "") + ((style & WS_THICKFRAME) ? " sizeable" : "") +
        ((style & WS_MINIMIZEBOX) ? " minimize" : "") +
        ((style & WS_MAXIMIZEBOX) ? " maximize" : "") +
        ((extended & WS_EX_DLGMODALFRAME) ? " dlgmodalframe" : "") +
        ((extended & WS_EX_APPWINDOW) ? " appwindow" : "") +
        ((extended & WS_EX_TOOLWINDOW) ? " toolwindow" : ""));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Has to come before any window is measured; otherwise Windows may give this process scaled
    // coordinates and a virtual DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (argc != 3) {
        return 2;
    }
    const std::wstring command = argv[1];
    const std::wstring caption = argv[2];
    if (command == L"frames") {
        const std::vector<HWND> boxes = topLevel(caption, true);
        for (HWND box : boxes) {
            describeFrame(box);
        }
        return boxes.empty() ? 1 : 0;
    }
    if (command == L"boxes") {
        const std::vector<HWND> boxes = topLevel(caption, true);
        for (HWND box : boxes) {
            describeBox(box);
        }
        return boxes.empty() ? 1 : 0;
    }
    // The remaining commands accept part of a caption and act on the first match in enumeration
    // order.
    const std::vector<HWND> windows = topLevel(caption, false);
    if (windows.empty()) {
        return 1;
    }
    if (command == L"main") {
        return describeMain(windows.front());
    }
    if (command == L"close") {
        // Posting only queues the message: 0 says it was queued, not that the window has closed.
        return PostMessageW(windows.front(), WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == L"endsession") {
        // Stays 0 if the window does not answer within 5000 ms, which then reads as a refusal.
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(windows.front(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                            SMTO_ABORTIFHUNG, 5000, &answer);
        say("queryendsession " + std::to_string(answer));
        // The third argument tells the program whether the session really ends: an answer of 1
        // sends TRUE, an answer of 0 sends FALSE and the program carries on.
        SendMessageTimeoutW(windows.front(), WM_ENDSESSION, answer != 0, ENDSESSION_LOGOFF,
                            SMTO_ABORTIFHUNG, 5000, nullptr);
        return 0;
    }
    return 2;
}
