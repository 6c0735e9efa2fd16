/*
 * Decodes bytes from front to back, taking a whole UTF-8 sequence where one starts and a single
 * Windows-1252 byte elsewhere.
 */
#include "app/TextFromBytes.h"

#include <cstddef>
#include <cstdint>

#include "fill/ShellText.h"

namespace codbarras {

QString textFromBytes(std::string_view bytes) {
    QString text;
    // The byte count is room enough: even four UTF-8 bytes become only two UTF-16 units.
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
            // Decoding resumes at the very next byte, so C3 41 gives "Ã" and then "A".
            text += QChar(char16_t(windows1252(first)));
            bytes.remove_prefix(1);
        }
    }
    return text;
}

}  // namespace codbarras
