#include "win/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>

#include "db/ServerWait.h"
#include "fill/FailureText.h"
#include "fill/FillRun.h"
#include "fill/Press.h"
#include "fill/PressProgress.h"
#include "fill/ShellText.h"
#include "win/DialogTemplate.h"
#include "win/MessageBoxes.h"
#include "win/MessageLoop.h"
#include "win/RunProgress.h"
#include "win/WaitCursor.h"
#include "win/WindowBlock.h"
#include "win/WindowsText.h"

namespace codbarras::win {

namespace {

constexpr int kOkButtonId = 1;
constexpr UINT_PTR kButtonSubclassId = 1;
// Posted to itself: the window was activated during a press, and hands the activation to the
// box in front once the activation at hand is through.
constexpr UINT kActivateBoxInFront = WM_APP + 1;

const wchar_t* const kCaption = L"Atualização da tabela produto no campo Código de Barras (MySql)";

[[noreturn]] void throwLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

ATOM registerWindowClass(HINSTANCE instance) {
    WNDCLASSEXW shape{};
    shape.cbSize = sizeof shape;
    shape.lpfnWndProc = DefWindowProcW;
    shape.hInstance = instance;
    shape.hIcon = LoadIconW(instance, L"MAINICON");
    shape.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0));
    shape.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    shape.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    shape.lpszClassName = L"codbarras";
    return RegisterClassExW(&shape);
}

// The waiter the database layer uses while a press runs; the plain one before and after.
class InstalledWaiter {
public:
    explicit InstalledWaiter(ServerWaiter& waiter) { setServerWaiter(&waiter); }
    ~InstalledWaiter() { setServerWaiter(nullptr); }
    InstalledWaiter(const InstalledWaiter&) = delete;
    InstalledWaiter& operator=(const InstalledWaiter&) = delete;
};

}  // namespace

MainWindow::MainWindow() {
    components_.emplace();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    static const ATOM windowClass = registerWindowClass(instance);
    if (windowClass == 0) {
        throwLastError("RegisterClassEx");
    }
    // Made where it will show, so it takes that screen's resolution, and sized after.
    const RECT workArea = primaryWorkArea();
    window_ =
        CreateWindowExW(0, MAKEINTATOM(windowClass), kCaption, WS_OVERLAPPEDWINDOW, workArea.left,
                        workArea.top, 100, 100, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
        throwLastError("CreateWindowEx");
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));

    button_ = CreateWindowExW(
        0, L"BUTTON", L"Ok", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkButtonId)), instance, nullptr);
    if (button_ == nullptr) {
        const auto error = static_cast<int>(GetLastError());
        DestroyWindow(window_);
        throw std::system_error(error, std::system_category(), "CreateWindowEx");
    }
    SetWindowSubclass(button_, buttonProcedure, kButtonSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));

    applyDpi(GetDpiForWindow(window_));
    const RECT placed =
        centredOn(workArea, scaled(kOuterSize.cx, dpi_), scaled(kOuterSize.cy, dpi_));
    SetWindowPos(window_, nullptr, placed.left, placed.top, placed.right - placed.left,
                 placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    if (font_ != nullptr) {
        DeleteObject(font_);
    }
}

void MainWindow::show(int showCommand) {
    int shown = SW_SHOWNORMAL;
    switch (showCommand) {
        case SW_SHOWMAXIMIZED:
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            shown = showCommand;
            break;
        default:
            break;
    }
    ShowWindow(window_, shown);
    UpdateWindow(window_);
    if (GetActiveWindow() == window_) {
        SetFocus(button_);
    }
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

// Enter presses the button as Space does, when neither Shift, Ctrl nor Alt is held (with Alt
// it comes as a system key and never gets here).
LRESULT CALLBACK MainWindow::buttonProcedure(HWND button, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_KEYDOWN && wParam == VK_RETURN && GetKeyState(VK_SHIFT) >= 0 &&
        GetKeyState(VK_CONTROL) >= 0) {
        SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(kOkButtonId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return 0;
    }
    if (message == WM_CHAR && wParam == L'\r') {
        return 0;
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(button, buttonProcedure, kButtonSubclassId);
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == kOkButtonId && HIWORD(wParam) == BN_CLICKED) {
                press();
                return 0;
            }
            break;
        case WM_SETFOCUS:
            if (!busy_) {
                SetFocus(button_);
            }
            return 0;
        case WM_ACTIVATE:
            if (busy_ && LOWORD(wParam) != WA_INACTIVE && boxInFront() != nullptr) {
                PostMessageW(window_, kActivateBoxInFront, 0, 0);
            }
            break;
        case kActivateBoxInFront:
            if (HWND box = boxInFront(); box != nullptr && GetForegroundWindow() == window_) {
                SetForegroundWindow(box);
            }
            return 0;
        case WM_SETCURSOR:
            if (WaitCursor::setFor(lParam)) {
                return TRUE;
            }
            break;
        case WM_SIZE:
            layOut();
            break;
        case WM_HSCROLL:
            scroll(SB_HORZ, LOWORD(wParam));
            return 0;
        case WM_VSCROLL:
            scroll(SB_VERT, LOWORD(wParam));
            return 0;
        case WM_DPICHANGED: {
            applyDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            requestClose();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns: when no press is busy,
            // the session with the server ends here; a busy press stops at its next wait or
            // row, which comes as soon as this returns.
            if (wParam) {
                requestClose();
                if (!busy_) {
                    components_.reset();
                }
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            const HWND destroyed = window_;
            window_ = nullptr;
            button_ = nullptr;
            return DefWindowProcW(destroyed, message, wParam, lParam);
        }
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::requestClose() {
    if (busy_) {
        quitRequested_ = true;
        waiter_.requestStopNow();
        closeOpenBoxes();
        return;
    }
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

void MainWindow::press() {
    // Input is kept from the window during a press; this holds for a click made by a message.
    if (busy_ || !components_) {
        return;
    }
    busy_ = true;
    waiter_.reset();
    // The button shows that it waits; the keys go to the window meanwhile, which drops them.
    SetFocus(window_);
    EnableWindow(button_, FALSE);
    // Nothing may leave a window procedure: every failure ends here.
    try {
        const WindowBlock block(window_);
        const InstalledWaiter installed(waiter_);
        try {
            runFill();
        } catch (...) {
            // A failure is shown and the window stays usable. After a close request nothing
            // more is shown.
            if (!quitRequested_) {
                showErrorBox(window_, messageOf(std::current_exception()));
            }
        }
    } catch (...) {
        if (!quitRequested_) {
            try {
                showErrorBox(window_, messageOf(std::current_exception()));
            } catch (...) {
            }
        }
    }
    busy_ = false;
    if (quitRequested_) {
        DestroyWindow(window_);
        return;
    }
    EnableWindow(button_, TRUE);
    if (GetActiveWindow() == window_) {
        SetFocus(button_);
    }
}

void MainWindow::runFill() {
    DatabaseComponents& components = *components_;
    PressOutcome outcome;
    {
        // The wait cursor stays up from the connection to the last UPDATE; it is back to the
        // operator's own before either box opens, and so is the progress box gone.
        BusyScope busy;
        PressProgress model(components.connection, components.session, components.produto);
        const RunProgress progress(window_, model, waiter_);
        outcome = runPress(components, FillMode::Write, &model);
    }
    if (quitRequested_) {
        return;
    }
    // A record that could not be written, or went to a sibling file, is said below the closing
    // words.
    const std::string notice = recordNotice(outcome);
    const std::wstring noticeLine = notice.empty() ? L"" : L"\n" + wideFromUtf8(notice);
    switch (outcome.ending) {
        case PressOutcome::Ending::Done:
            showMessage(window_, wideFromBytes(closingMessage(outcome.summary)) + noticeLine);
            break;
        case PressOutcome::Ending::Interrupted:
            showMessage(window_, wideFromUtf8(interruptedMessage(outcome.summary.written,
                                                                 outcome.maybeMore)) +
                                     noticeLine);
            break;
        case PressOutcome::Ending::Failed:
            showErrorBox(window_, outcome.message, notice);
            break;
    }
}

void MainWindow::applyDpi(UINT dpi) {
    dpi_ = dpi;
    HFONT font = nullptr;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        font = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    SendMessageW(
        button_, WM_SETFONT,
        reinterpret_cast<WPARAM>(font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    if (font_ != nullptr) {
        DeleteObject(font_);
    }
    font_ = font;
    layOut();
}

// The client area scrolls when it is smaller than the button's right and bottom edges; the
// button keeps its place from the top-left corner.
void MainWindow::layOut() {
    if (window_ == nullptr || button_ == nullptr || laying_) {
        return;
    }
    laying_ = true;
    const int content[2] = {scaled(kButton.right, dpi_), scaled(kButton.bottom, dpi_)};
    // Twice: a scroll bar that comes or goes changes the room left for the other.
    for (int pass = 0; pass < 2; ++pass) {
        RECT client{};
        GetClientRect(window_, &client);
        const int page[2] = {client.right - client.left, client.bottom - client.top};
        for (const int bar : {SB_HORZ, SB_VERT}) {
            const int axis = bar == SB_HORZ ? 0 : 1;
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            info.nMin = 0;
            info.nMax = content[axis] - 1;
            info.nPage = static_cast<UINT>(std::max(0, page[axis]));
            info.nPos = axis == 0 ? scrolled_.x : scrolled_.y;
            SetScrollInfo(window_, bar, &info, TRUE);
            info.fMask = SIF_POS;
            GetScrollInfo(window_, bar, &info);
            (axis == 0 ? scrolled_.x : scrolled_.y) = info.nPos;
        }
    }
    laying_ = false;
    MoveWindow(button_, scaled(kButton.left, dpi_) - scrolled_.x,
               scaled(kButton.top, dpi_) - scrolled_.y, scaled(kButton.right - kButton.left, dpi_),
               scaled(kButton.bottom - kButton.top, dpi_), TRUE);
}

void MainWindow::scroll(int bar, WORD request) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(window_, bar, &info)) {
        return;
    }
    const int line = scaled(16, dpi_);
    int position = info.nPos;
    switch (request) {
        case SB_LINEUP:
            position -= line;
            break;
        case SB_LINEDOWN:
            position += line;
            break;
        case SB_PAGEUP:
            position -= static_cast<int>(info.nPage);
            break;
        case SB_PAGEDOWN:
            position += static_cast<int>(info.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            position = info.nTrackPos;
            break;
        case SB_TOP:
            position = info.nMin;
            break;
        case SB_BOTTOM:
            position = info.nMax;
            break;
        default:
            return;
    }
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window_, bar, &info, TRUE);
    GetScrollInfo(window_, bar, &info);
    (bar == SB_HORZ ? scrolled_.x : scrolled_.y) = info.nPos;
    layOut();
}

}  // namespace codbarras::win
