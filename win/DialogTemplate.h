#pragma once

#include <windows.h>

#include <vector>

namespace codbarras::win {

// The in-memory template of an empty dialog: no menu, the standard class, no caption, no
// controls and no size, the extended style WS_EX_DLGMODALFRAME (a dialog's frame: a window
// manager gives it no minimise or maximise). The boxes make their controls and their size
// themselves, in pixels for the screen's resolution, with the system's message font.
class DialogTemplate {
public:
    explicit DialogTemplate(DWORD style);
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    std::vector<WORD> words_;  // WORD aligned, and the vector's storage DWORD aligned too
};

// Gives a box the program's icon (resource MAINICON) for its caption and the task switcher,
// in the sizes the system asks for; the icons are the system's shared copies.
void setProgramIcon(HWND box);

// The system's message font at a resolution (dots per inch), or the default GUI font when it
// cannot be had. Freed with the object.
class MessageFont {
public:
    explicit MessageFont(UINT dpi);
    ~MessageFont();
    MessageFont(const MessageFont&) = delete;
    MessageFont& operator=(const MessageFont&) = delete;
    HFONT get() const { return font_; }

private:
    HFONT font_;
    bool owned_;
};

// A length given for 96 dots per inch, at `dpi`.
inline int scaled(int length, UINT dpi) {
    return MulDiv(length, static_cast<int>(dpi), 96);
}

// The work area of the primary screen: the screen without the taskbar.
RECT primaryWorkArea();

// A window's outer rectangle centred on a work area, its top-left corner never above or left
// of it.
RECT centredOn(const RECT& workArea, int width, int height);

}  // namespace codbarras::win
