/*
 * Shows a running press in a small box and carries the user's wish to stop back to the run.
 * RunProgress starts a timer whose ticks pass the current wait and the stop flag to the keeper,
 * which holds the function that makes a ProgressBox. The box displays the views it is given, and
 * Cancelar sets a stop request on the waiter. It all happens on one thread: ticks arrive only when
 * messages are dispatched, so the display depends on the run turning the message loop.
 */
#include "win/RunProgress.h"

#include <commctrl.h>

#include <chrono>
#include <memory>
#include <system_error>

#include "fill/ShellText.h"
#include "win/DialogTemplate.h"
#include "win/MessageLoop.h"
#include "win/MessageLoopWaiter.h"
#include "win/WaitCursor.h"
#include "win/WindowsText.h"

namespace codbarras::win {

namespace {

// A timer callback gets no pointer of the caller's, so the live object is found here. It is null
// outside that object's life, and there is room for just one.
RunProgress* current = nullptr;

// Reads the shown text back and leaves the control alone when it is equal, which spares a repaint
// on ticks that change nothing. The extra character is for the terminator GetWindowTextW writes;
// the resize drops it again.
void setTextIfChanged(HWND control, const std::wstring& text) {
    const int length = GetWindowTextLengthW(control);
    std::wstring shown(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, shown.data(), length + 1);
    shown.resize(static_cast<std::size_t>(length));
    if (shown != text) {
        SetWindowTextW(control, text.c_str());
    }
}

}  // namespace

// Not modal (see win/WindowBlock.h). Esc and Cancelar stop the run; the close button asks the
// main window to close, which stops the run the same way and then ends the program.
class ProgressBox final : public ProgressDisplay {
public:
    ProgressBox(HWND window, MessageLoopWaiter& waiter) : window_(window), waiter_(waiter) {
        static const DialogTemplate shape(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
        // WM_INITDIALOG is handled inside this call, so layOut runs while box_ is still null. That
        // is why it takes the window as a parameter.
        box_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), shape.get(), window, procedure,
                                          reinterpret_cast<LPARAM>(this));
        if (box_ == nullptr) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "CreateDialogIndirectParam");
        }
        addOpenBox(box_, false);
    }

    // The font is a member and goes after this body, so it outlives the controls that use it.
    ~ProgressBox() override {
        removeOpenBox(box_);
        DestroyWindow(box_);
    }

    ProgressBox(const ProgressBox&) = delete;
    ProgressBox& operator=(const ProgressBox&) = delete;

    void display(const ProgressView& view) override {
        setTextIfChanged(stage_, wideFromBytes(view.stage));
        // The button is only ever disabled here, so a view that allows cancelling does not revive
        // it after a press of Cancelar.
        if (!view.cancellable) {
            EnableWindow(cancel_, FALSE);
        }
        setTextIfChanged(silence_, wideFromUtf8(view.silence));
        const int maximum = view.barMaximum();
        const int value = view.barValue();
        // A maximum of 0 means there is no known length to show, and the bar runs as a marquee.
        const bool busy = maximum == 0;
        // The style is touched only when the mode changes. It has to be set before PBM_SETMARQUEE,
        // which needs it to animate; 30 is the milliseconds between steps.
        if (busy != marquee_) {
            marquee_ = busy;
            const LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
            SetWindowLongPtrW(bar_, GWL_STYLE, busy ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
            SendMessageW(bar_, PBM_SETMARQUEE, busy ? TRUE : FALSE, 30);
        }
        // Range before position, because the control clamps a position to its range: on a new bar,
        // whose range is 0 to 100, a value of 300 out of 500 would stop at 100.
        if (!busy) {
            SendMessageW(bar_, PBM_SETRANGE32, 0, maximum);
            SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(value), 0);
        }
        // The box is created hidden and appears only once its first view is filled in.
        if (!IsWindowVisible(box_)) {
            ShowWindow(box_, SW_SHOW);
        }
    }

private:
    static INT_PTR CALLBACK procedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(box, DWLP_USER, lParam);
            setProgramIcon(box);
            reinterpret_cast<ProgressBox*>(lParam)->layOut(box);
            return FALSE;
        }
        // Messages that come before WM_INITDIALOG find no object yet and are left to the system.
        auto* self = reinterpret_cast<ProgressBox*>(GetWindowLongPtrW(box, DWLP_USER));
        if (self == nullptr) {
            return FALSE;
        }
        switch (message) {
            case WM_COMMAND:
                if (LOWORD(wParam) == IDCANCEL) {
                    self->cancel();
                }
                return TRUE;
            case WM_CLOSE:
                // Answering TRUE keeps the dialog manager from turning the close into IDCANCEL,
                // which would only cancel the run.
                PostMessageW(self->window_, WM_CLOSE, 0, 0);
                return TRUE;
            case WM_SETCURSOR:
                if (WaitCursor::setFor(lParam)) {
                    // For a dialog procedure TRUE says just that the message was handled; the
                    // answer to WM_SETCURSOR itself travels in DWLP_MSGRESULT, and without it the
                    // cursor would be set again.
                    SetWindowLongPtrW(box, DWLP_MSGRESULT, TRUE);
                    return TRUE;
                }
                return FALSE;
            default:
                return FALSE;
        }
    }

    void layOut(HWND box) {
        const UINT dpi = GetDpiForWindow(box);
        font_ = std::make_unique<MessageFont>(dpi);
        SetWindowTextW(box, applicationTitle().c_str());
        HINSTANCE instance = GetModuleHandleW(nullptr);
        // Only Cancelar gets an id the procedure acts on; the others share -1.
        const auto make = [&](const wchar_t* windowClass, const wchar_t* text, DWORD style,
                              int id) {
            HWND control = CreateWindowExW(
                0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, box,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_->get()), FALSE);
            return control;
        };
        stage_ = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, -1);
        silence_ = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, -1);
        bar_ = make(PROGRESS_CLASSW, L"", 0, -1);
        cancel_ = make(L"BUTTON", L"Cancelar", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);

        // Stands in when the font cannot be measured.
        int lineHeight = scaled(16, dpi);
        if (HDC dc = GetDC(box)) {
            const HGDIOBJ previous = SelectObject(dc, font_->get());
            TEXTMETRICW measures{};
            if (GetTextMetricsW(dc, &measures)) {
                lineHeight = measures.tmHeight + measures.tmExternalLeading;
            }
            SelectObject(dc, previous);
            ReleaseDC(box, dc);
        }
        const int margin = scaled(11, dpi);
        const int spacing = scaled(6, dpi);
        const int clientWidth = scaled(380, dpi);
        const int inner = clientWidth - 2 * margin;
        const int buttonWidth = scaled(75, dpi);
        const int buttonHeight = scaled(23, dpi);
        const int barHeight = scaled(18, dpi);
        // y runs down the box. With a margin of 11, spacing of 6, lines of 15 and a bar of 18, the
        // rows start at 11, 32, 53 and 77, and a button 23 high ends the client area at 77 + 23 +
        // 11 = 111.
        int y = margin;
        MoveWindow(stage_, margin, y, inner, lineHeight, FALSE);
        y += lineHeight + spacing;
        MoveWindow(silence_, margin, y, inner, lineHeight, FALSE);
        y += lineHeight + spacing;
        MoveWindow(bar_, margin, y, inner, barHeight, FALSE);
        y += barHeight + spacing;
        MoveWindow(cancel_, clientWidth - margin - buttonWidth, y, buttonWidth, buttonHeight,
                   FALSE);
        y += buttonHeight + margin;

        RECT outer{0, 0, clientWidth, y};
        AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE)),
                                 FALSE, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE)),
                                 dpi);
        // Centred on the main window, as a box in front of it.
        RECT owner{};
        GetWindowRect(window_, &owner);
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        // Half of left plus right minus the width leaves equal gaps: an owner from 100 to 644 and
        // a box 386 wide give 179, with 79 on either side.
        SetWindowPos(box, nullptr, (owner.left + owner.right - width) / 2,
                     (owner.top + owner.bottom - height) / 2, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetFocus(cancel_);
    }

    // Only asks for the stop; the box stays until the run has unwound. The text changes here so
    // that the user sees the effect without waiting for the next tick.
    void cancel() {
        waiter_.requestStop();
        setTextIfChanged(stage_, wideFromUtf8(kCancellingText));
        EnableWindow(cancel_, FALSE);
    }

    HWND window_;
    MessageLoopWaiter& waiter_;
    HWND box_ = nullptr;
    HWND stage_ = nullptr;
    HWND silence_ = nullptr;
    HWND bar_ = nullptr;
    HWND cancel_ = nullptr;
    bool marquee_ = false;
    std::unique_ptr<MessageFont> font_;
};

// No box is made here: the keeper gets a function for it, which holds the waiter by reference, so
// the waiter must outlive this object.
RunProgress::RunProgress(HWND window, const PressProgress& model, MessageLoopWaiter& waiter)
    : waiter_(waiter),
      keeper_(model, [window, &waiter] { return std::make_unique<ProgressBox>(window, waiter); }) {
    current = this;
    timer_ = SetTimer(nullptr, 0, static_cast<UINT>(PressProgress::kRefresh.count()), timerFired);
    if (timer_ == 0) {
        // The destructor does not run when a constructor throws, so the pointer is cleared by
        // hand.
        current = nullptr;
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "SetTimer");
    }
}

RunProgress::~RunProgress() {
    // KillTimer leaves a tick that is already queued; should it still arrive, it finds a null
    // pointer and does nothing.
    KillTimer(nullptr, timer_);
    current = nullptr;
}

void CALLBACK RunProgress::timerFired(HWND, UINT, UINT_PTR, DWORD) {
    // Nothing may leave a timer's callback; a box that cannot be made is left out.
    try {
        if (current != nullptr) {
            current->refresh();
        }
    } catch (...) {
    }
}

void RunProgress::refresh() {
    keeper_.refresh(std::chrono::milliseconds(waiter_.currentWaitMilliseconds()),
                    waiter_.stopRequested());
}

}  // namespace codbarras::win
