/*
 * Provides what dialog boxes need before they have content: an empty template in memory, the icon,
 * a message font for a resolution and a centred place on the primary screen. The template must
 * outlive any use of the pointer it hands out, and likewise the font object its handle.
 */
#include "win/DialogTemplate.h"

#include <algorithm>

namespace codbarras::win {

DialogTemplate::DialogTemplate(DWORD style) {
    DLGTEMPLATE head{};
    head.style = style;
    head.dwExtendedStyle = WS_EX_DLGMODALFRAME;
    const auto* headWords = reinterpret_cast<const WORD*>(&head);
    // The header is 18 bytes, so 9 words, and the three zeros bring the template to 12. Its
    // control count stays 0, so no control entries have to follow.
    words_.assign(headWords, headWords + sizeof head / sizeof(WORD));
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    words_.push_back(0);  // no caption: set once the box exists
}

void setProgramIcon(HWND box) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto icon = [&](int width, int height) {
        return static_cast<HICON>(
            LoadImageW(instance, L"MAINICON", IMAGE_ICON, width, height, LR_SHARED));
    };
    // Without the resource (a test program) the box keeps the system's default.
    if (const HICON big = icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON))) {
        SendMessageW(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }
    if (const HICON small = icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON))) {
        SendMessageW(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
}

MessageFont::MessageFont(UINT dpi) : font_(nullptr), owned_(true) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    // Reached when either the metrics or the font creation failed. A stock font belongs to the
    // system, so the destructor must leave it alone.
    if (font_ == nullptr) {
        font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        owned_ = false;
    }
}

MessageFont::~MessageFont() {
    if (owned_) {
        DeleteObject(font_);
    }
}

RECT primaryWorkArea() {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) {
        area = info.rcWork;
    }
    return area;
}

// In a work area of 1920x1040 at 0,0, a 400x240 box lands at 760,400. A larger box gets offset 0
// and runs over the right or bottom edge.
RECT centredOn(const RECT& workArea, int width, int height) {
    const int left =
        workArea.left + std::max<LONG>(0, (workArea.right - workArea.left - width) / 2);
    const int top = workArea.top + std::max<LONG>(0, (workArea.bottom - workArea.top - height) / 2);
    return RECT{left, top, left + width, top + height};
}

}  // namespace codbarras::win
