/*
 * Checks how textFromBytes turns raw bytes into a QString. One test compares a table of byte
 * strings with the UTF-16 text expected for each. The other feeds it the 256 byte values one at a
 * time and gathers the results, so that two bytes showing alike are caught.
 */
#include <gtest/gtest.h>

#include <string>

#include <QString>

#include "app/TextFromBytes.h"

namespace codbarras {
namespace {

using namespace std::string_literals;

struct BytesCase {
    const char* name;
    // A std::string and not a pointer, because the case with a NUL inside needs its length kept:
    // "a\0b"s is three bytes.
    std::string bytes;
    std::u16string shown;
};

// What the boxes show for bytes from a settings file or a server.
TEST(TextFromBytes, ShowsUtf8AsItIsAndEveryOtherByteAsWindows1252) {
    // A broken sequence falls back byte by byte: in E2 82 78 the third byte cannot continue the
    // first two, so they show as U+00E2 and U+201A, and 78 stays "x".
    const BytesCase cases[] = {
        {"ASCII", "Access denied", u"Access denied"},
        {"empty", "", u""},
        {"NUL passes", "a\0b"s, u"a\u0000b"s},
        {"UTF-8 of two bytes", "h\xc3\xa7st", u"h\u00e7st"},
        {"UTF-8 of three bytes", "\xe2\x82\xac 5", u"\u20ac 5"},
        {"UTF-8 of four bytes", "\xf0\x9f\x93\xa6", u"\U0001F4E6"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {"a Windows-1252 letter", "h\xe7st", u"h\u00e7st"},
        {"Windows-1252 beside UTF-8", "\xe7\xc3\xa7", u"\u00e7\u00e7"},
        {"the euro sign and quotes of Windows-1252", "\x80\x93\x94", u"\u20ac\u201c\u201d"},
        {"the bytes Windows-1252 leaves open", "\x81\x8d\x8f\x90\x9d",
         u"\u0081\u008d\u008f\u0090\u009d"},
        {"a lone continuation byte", "a\xa7", u"a\u00a7"},
        {"a sequence cut short", "\xc3", u"\u00c3"},
        {"a sequence cut by ASCII", "\xe2\x82x", u"\u00e2\u201ax"},
        {"an overlong slash", "\xc0\xaf", u"\u00c0\u00af"},
        {"an overlong three-byte form", "\xe0\x80\xaf", u"\u00e0\u20ac\u00af"},
        {"a surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u20ac"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\u00f4\u0090\u20ac\u20ac"},
        {"bytes never in UTF-8", "\xf8\xff", u"\u00f8\u00ff"},
    };
    for (const BytesCase& c : cases) {
        EXPECT_EQ(textFromBytes(c.bytes), QString::fromStdU16String(c.shown)) << c.name;
    }
}

// Every byte, alone, shows as one character of its own: none is lost or merged.
TEST(TextFromBytes, EveryLoneByteKeepsACharacterOfItsOwn) {
    QString all;
    // An int, since an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        const QString shown = textFromBytes(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(shown.size(), 1) << byte;
        EXPECT_NE(shown, QString(QChar::ReplacementCharacter)) << byte;
        EXPECT_FALSE(all.contains(shown)) << byte << " shows as an earlier byte";
        all += shown;
    }
}

}  // namespace
}  // namespace codbarras
