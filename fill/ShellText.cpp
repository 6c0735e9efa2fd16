/*
 * Builds the texts the windows show and does the byte conversions behind them. utf8Sequence() is
 * the strict test for one multi-byte sequence; utf8FromBytes() walks a text with it and falls back
 * to windows1252() for a single byte wherever it gives 0, so mixed input still comes out as UTF-8.
 * The message functions keep no state and join fixed Portuguese texts with counts, hosts or
 * seconds.
 */
#include "fill/ShellText.h"

namespace codbarras {

std::u16string applicationTitleFor(
    std::u16string_view programFilePath, std::u16string_view separators,
    const std::function<std::u16string(std::u16string_view)>& lower) {
    std::u16string_view name = programFilePath;
    if (const std::size_t lastSeparator = name.find_last_of(separators);
        lastSeparator != std::u16string_view::npos) {
        name.remove_prefix(lastSeparator + 1);
    }
    // The cut is at the first dot of the file name, not the last: a path ending in FILL.NEW.exe
    // leaves FILL, which becomes Fill when `lower` lowers the rest.
    name = name.substr(0, name.find(u'.'));
    if (name.empty()) {
        return {};
    }
    return std::u16string(name.substr(0, 1)) + lower(name.substr(1));
}

std::size_t utf8Sequence(std::string_view bytes, char32_t& codePoint) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80;  // the range the second byte must fall in
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII. ASCII itself gets 0 from the last
    // branch, so callers must deal with bytes below 0x80 themselves.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        // E0 A0 begins the first three-byte form that is not overlong, and a second byte above 9F
        // after ED would give a surrogate; the limits for F0 and F4 likewise keep the result from
        // U+10000 to U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A7 starts as 3 and ends as 3 * 64 + 0x27 =
        // 0xE7.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

namespace {

// Windows-1252 from 0x80 to 0x9F.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

void appendUtf8(std::string& text, char32_t codePoint) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        // Three bytes suffice because windows1252() yields nothing above 0x2122: 0x20AC becomes E2
        // 82 AC.
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

char32_t windows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char32_t(byte);
}

std::string utf8FromBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        if (const std::size_t length = utf8Sequence(bytes, codePoint); length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            // One byte is taken, then UTF-8 is tried again: in E7 61 the lead lacks its
            // continuation, so E7 becomes C3 A7 and 61 follows unchanged.
            appendUtf8(text, windows1252(static_cast<unsigned char>(bytes.front())));
            bytes.remove_prefix(1);
        }
    }
    return text;
}

std::string interruptedMessage(std::uint64_t rowsWritten, std::uint64_t maybeMore) {
    const std::string count = rowsWritten == 1
                                  ? std::string("1 código de barras gravado")
                                  : std::to_string(rowsWritten) + " códigos de barras gravados";
    return "Interrompido: " + count +
           (maybeMore > 0 ? ", talvez mais " + std::to_string(maybeMore) + "." : ".") +
           "\nPressione Ok de novo para continuar.";
}

std::string connectingText(std::string_view host) {
    return "Conectando a " + std::string(host);
}

std::string readingText(std::uint64_t rowsRead) {
    return "Lendo a tabela produto: " + std::to_string(rowsRead) +
           (rowsRead == 1 ? " produto" : " produtos");
}

std::string writingText(std::uint64_t written, std::uint64_t total) {
    return "Gravando códigos de barras: " + std::to_string(written) + " de " +
           std::to_string(total);
}

std::string silentServerText(std::int64_t seconds) {
    return "O servidor não responde há " + std::to_string(seconds) + " s";
}

}  // namespace codbarras
