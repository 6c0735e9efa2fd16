/*
 * Turns narrow bytes into UTF-16 for the wide Windows calls and works out the program's title from
 * its executable path. Both conversions go through one helper that throws std::system_error when
 * Windows refuses the bytes. The title rule itself is shared code working on char16_t, so the wide
 * strings are viewed as char16_t on the way in and back.
 */
#include "win/WindowsText.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "fill/ShellText.h"

namespace codbarras::win {

namespace {

// The pointer casts in applicationTitleFor need both character types to have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring decode(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    // This first call only measures; the second fills a buffer of exactly that length. Empty input
    // has returned already, since the call fails on a size of zero.
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "MultiByteToWideChar");
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length) != length) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "MultiByteToWideChar");
    }
    return text;
}

}  // namespace

std::wstring wideFromUtf8(std::string_view text) {
    return decode(CP_UTF8, text);
}

std::wstring wideFromBytes(std::string_view bytes) {
    std::wstring text;
    std::size_t other = 0;  // where the stretch of bytes for the code page began
    std::size_t at = 0;
    // Decodes the pending bytes [other, at) in one go, so a double-byte character of the code page
    // is not split. For 61 E9 C3 A9, the stretch 61 E9 is flushed when C3 A9 is recognised, and
    // other moves to 4.
    const auto flushOther = [&] { text += decode(CP_ACP, bytes.substr(other, at - other)); };
    while (at < bytes.size()) {
        char32_t codePoint = 0;
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;  // ASCII reads the same either way
            continue;
        }
        const std::size_t length = utf8Sequence(bytes.substr(at), codePoint);
        if (length == 0) {
            ++at;
            continue;
        }
        flushOther();
        text += decode(CP_UTF8, bytes.substr(at, length));
        at += length;
        other = at;
    }
    flushOther();
    return text;
}

std::wstring applicationTitleFor(std::wstring_view programFilePath) {
    const std::u16string title = codbarras::applicationTitleFor(
        std::u16string_view(reinterpret_cast<const char16_t*>(programFilePath.data()),
                            programFilePath.size()),
        u"\\/", [](std::u16string_view rest) {
            std::u16string lowered(rest);
            if (!lowered.empty()) {
                CharLowerBuffW(reinterpret_cast<wchar_t*>(lowered.data()),
                               static_cast<DWORD>(lowered.size()));
            }
            return lowered;
        });
    return std::wstring(reinterpret_cast<const wchar_t*>(title.data()), title.size());
}

const std::wstring& applicationTitle() {
    static const std::wstring title = [] {
        // A path may be longer than MAX_PATH: the buffer grows until the whole path fits.
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return std::wstring();
            }
            // A length equal to the buffer size means a truncated path, so 260 of 260 retries with
            // 520.
            if (length < path.size()) {
                path.resize(length);
                return applicationTitleFor(path);
            }
            path.resize(path.size() * 2);
        }
    }();
    // Computed once, on the first call; an empty title after a failure is kept too.
    return title;
}

}  // namespace codbarras::win
