/*
 * Puts up the program's message box and its error box, and can end both from outside. showMessage
 * keeps a Box on its stack and hands its address to a dialog, whose procedure lays the controls
 * out and later does no more than raise the answered flag. The loop in showMessage sees that flag
 * and takes the window down. showErrorBox leaves all of this to the system's own message box.
 * closeOpenBoxes posts the OK command to both kinds, so a box ends by the same path as when the
 * user answers it.
 */
#include "win/MessageBoxes.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "fill/FailureText.h"
#include "fill/ShellText.h"
#include "win/DialogTemplate.h"
#include "win/MessageLoop.h"
#include "win/WindowsText.h"

namespace codbarras::win {

namespace {

constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// The dialog holds a bare pointer to this in DWLP_USER, so it must outlive the window. The font is
// kept here because the label and the button go on drawing with it after layOut returns.
struct Box {
    std::wstring text;
    bool answered = false;
    std::unique_ptr<MessageFont> font;
};

// The width a caption needs where the window manager or the system draws it beside its
// buttons: the title in the caption font, and room for the buttons.
int captionWidth(HDC dc, UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // On failure the answer is 0, which drops the caption out of the maximum in layOut; the text
    // and the button then decide the width.
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return 0;
    }
    HFONT captionFont = CreateFontIndirectW(&metrics.lfCaptionFont);
    if (captionFont == nullptr) {
        return 0;
    }
    const HGDIOBJ previous = SelectObject(dc, captionFont);
    SIZE title{};
    const std::wstring& caption = applicationTitle();
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &title);
    TEXTMETRICW measures{};
    GetTextMetricsW(dc, &measures);
    // A font must not be deleted while a device context still has it selected, so the earlier one
    // goes back first.
    SelectObject(dc, previous);
    DeleteObject(captionFont);
    // The buttons get ten line heights: a title 120 pixels wide in a font 15 high needs 120 + 150
    // = 270.
    return title.cx + 10 * measures.tmHeight;
}

// Makes the controls with no size, measures the text in the font they will use, and only then
// places them and sizes the box around them. The font therefore comes first.
void layOut(HWND box, Box& state) {
    const UINT dpi = GetDpiForWindow(box);
    state.font = std::make_unique<MessageFont>(dpi);
    SetWindowTextW(box, applicationTitle().c_str());
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND label = CreateWindowExW(0, L"STATIC", state.text.c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, box,
                                 nullptr, instance, nullptr);
    HWND ok = CreateWindowExW(
        0, L"BUTTON", L"&Ok", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
        box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(state.font->get()), FALSE);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(state.font->get()), FALSE);

    const RECT workArea = primaryWorkArea();
    const int margin = scaled(11, dpi);
    const int buttonWidth = scaled(75, dpi);
    const int buttonHeight = scaled(23, dpi);
    // The text wraps at three fifths of the work area, 1152 pixels on one 1920 wide. DT_CALCRECT
    // draws nothing: it pulls the right edge in for shorter text and moves the bottom edge to the
    // last line.
    RECT text{0, 0, (workArea.right - workArea.left) * 3 / 5, 0};
    int needed = 0;
    if (HDC dc = GetDC(box)) {
        const HGDIOBJ previous = SelectObject(dc, state.font->get());
        DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &text,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        SelectObject(dc, previous);
        needed = captionWidth(dc, dpi);
        ReleaseDC(box, dc);
    }
    // The widest need wins. With margins of 11, a text of 300, a button of 75 and a caption of
    // 270, the candidates are 322, 97 and 270, so the client area is 322 wide.
    const int clientWidth =
        std::max({static_cast<int>(text.right) + 2 * margin, buttonWidth + 2 * margin, needed});
    const int clientHeight =
        margin + static_cast<int>(text.bottom) + margin + buttonHeight + margin;
    MoveWindow(label, margin, margin, clientWidth - 2 * margin, text.bottom, FALSE);
    MoveWindow(ok, (clientWidth - buttonWidth) / 2, clientHeight - margin - buttonHeight,
               buttonWidth, buttonHeight, FALSE);

    // The sizes so far are for the client area; the frame and caption are added from the styles
    // the window really has, at its own resolution.
    RECT outer{0, 0, clientWidth, clientHeight};
    AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE)), dpi);
    const RECT placed = centredOn(workArea, outer.right - outer.left, outer.bottom - outer.top);
    SetWindowPos(box, nullptr, placed.left, placed.top, placed.right - placed.left,
                 placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SetFocus(ok);
}

// DWLP_USER is filled at WM_INITDIALOG, before a command can need it.
INT_PTR CALLBACK boxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(box, DWLP_USER, lParam);
            setProgramIcon(box);
            layOut(box, *reinterpret_cast<Box*>(lParam));
            return FALSE;  // the focus is set
        case WM_COMMAND:
            // Esc and the close button arrive as IDCANCEL, through the dialog manager, although
            // the box has no such control. The window is not destroyed here, since showMessage
            // must first take it off the list of open boxes.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                reinterpret_cast<Box*>(GetWindowLongPtrW(box, DWLP_USER))->answered = true;
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// "#32770" is the system's class for dialogs. A longer class name is cut to 15 characters and so
// cannot match by accident. The command is posted, not sent, so no box acts during the
// enumeration, and TRUE keeps the enumeration going to the next window.
BOOL CALLBACK answerBox(HWND window, LPARAM) {
    wchar_t className[16] = {};
    if (GetClassNameW(window, className, 16) > 0 && std::wstring_view(className) == L"#32770") {
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

}  // namespace

void showMessage(HWND owner, const std::wstring& text) {
    static const DialogTemplate shape(kBoxStyle);
    Box state;
    state.text = text;
    HWND box = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), shape.get(), owner,
                                          boxProcedure, reinterpret_cast<LPARAM>(&state));
    if (box == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateDialogIndirectParam");
    }
    // From here on dispatch offers the box its keys, Enter included.
    addOpenBox(box, true);
    ShowWindow(box, SW_SHOW);
    while (!state.answered) {
        handleNextMessage();
    }
    // Off the list before the window goes, so dispatch does not test messages against a dead
    // handle.
    removeOpenBox(box);
    DestroyWindow(box);
}

// MessageBoxW runs a message loop of its own and disables the owner meanwhile, so this box is not
// entered in the list of open boxes.
void showErrorBox(HWND owner, const std::string& message, const std::string& notice) {
    std::wstring text = wideFromBytes(withFullStop(message));
    if (!notice.empty()) {
        text += L"\n" + wideFromUtf8(notice);
    }
    MessageBoxW(owner, text.c_str(), applicationTitle().c_str(), MB_OK | MB_ICONSTOP);
}

// Returns while the boxes are still open: each one ends when its own loop takes the posted
// command.
void closeOpenBoxes() {
    // The program's own boxes and the system's message box are all dialogs of this thread;
    // IDOK answers each of them (the progress box takes no notice of it).
    EnumThreadWindows(GetCurrentThreadId(), answerBox, 0);
}

}  // namespace codbarras::win
