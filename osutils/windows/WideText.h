#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace codbarras {

// Bytes in the ANSI code page, as the program's texts and names are, to the wide text the
// system's *W functions take.
inline std::wstring wideFromAnsi(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    }
    return wide;
}

}  // namespace codbarras
