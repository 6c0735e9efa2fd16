#include "app/TextFromBytes.h"

#include <cstddef>
#include <cstdint>

#include "fill/ShellText.h"

namespace codbarras {

namespace {

// Windows-1252 from 0x80 to 0x9F; the bytes it does not assign stand for themselves.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

char16_t windows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte);
}

}  // namespace

QString textFromBytes(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const auto first = static_cast<unsigned char>(bytes.front());
        char32_t codePoint = 0;
        if (first < 0x80) {
            text += QChar(char16_t(first));
            bytes.remove_prefix(1);
        } else if (const std::size_t length = utf8Sequence(bytes, codePoint); length > 0) {
            text += QString::fromUcs4(&codePoint, 1);
            bytes.remove_prefix(length);
        } else {
            text += QChar(windows1252(first));
            bytes.remove_prefix(1);
        }
    }
    return text;
}

}  // namespace codbarras
