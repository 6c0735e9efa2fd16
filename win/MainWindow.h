#pragma once

#include <windows.h>

#include <optional>

#include "fill/DatabaseComponents.h"
#include "win/MessageLoopWaiter.h"

namespace codbarras::win {

// The main window: one button "Ok" and the database components it works with. Made hidden;
// show() shows it for the first time.
class MainWindow {
public:
    // The stored sizes, at 96 dots per inch: the outer size, the button's place and size, and
    // the client area below which scroll bars appear (the button's right and bottom edges).
    static constexpr SIZE kOuterSize{544, 375};
    static constexpr RECT kButton{232, 160, 232 + 75, 160 + 25};

    MainWindow();  // throws std::system_error when the window cannot be made
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The first showing, centred on the primary screen's work area, with the show command the
    // process was started with: maximised (SW_SHOWMAXIMIZED) or minimised (SW_SHOWMINIMIZED,
    // SW_MINIMIZE, SW_SHOWMINNOACTIVE, SW_FORCEMINIMIZE) as asked, otherwise normal.
    void show(int showCommand);

    HWND handle() const { return window_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK buttonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR self);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    // One press of "Ok": a fill run and its closing box, or its error box.
    void press();
    void runFill();
    // A close request (close button, Alt+F4, WM_CLOSE from another program, the end of the
    // session) is always carried out. During a press it stops the run, as Cancelar does, and
    // ends any open box; the window goes once the press has unwound.
    void requestClose();

    void applyDpi(UINT dpi);
    void layOut();
    void scroll(int bar, WORD request);

    HWND window_ = nullptr;
    HWND button_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    POINT scrolled_{0, 0};
    bool laying_ = false;
    bool busy_ = false;
    bool quitRequested_ = false;
    MessageLoopWaiter waiter_;
    // Released at the end of the session, before the system ends the process.
    std::optional<DatabaseComponents> components_;
};

}  // namespace codbarras::win
